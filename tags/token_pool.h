// TokenPool: hands out Tokens from blocks of many at once and recycles the
// ones given back, so a scan costs one heap allocation per few hundred tokens.
// Owned by one TagScanner (and lent to the scanners it creates for rescans);
// one thread at a time.
#pragma once

#include <cstdint>

#include "tags/token.h"

namespace zuv {

class TokenPool {
 public:
  TokenPool() = default;
  // REQUIRES: every token from New has been given back through Delete.
  ~TokenPool();

  TokenPool(const TokenPool&) = delete;
  TokenPool& operator=(const TokenPool&) = delete;

  // A new unlinked token of the kind with empty text.
  // Throws ZUVObject::MemoryAllocationFailure when memory is exhausted.
  Token* New(uint8_t kind);
  // REQUIRES: token came from New of this pool and is no longer linked.
  void Delete(Token* token);

 private:
  struct Block;
  struct FreeSlot {
    FreeSlot* next;
  };

  Block* blocks_ = nullptr;
  uint32_t usedInBlock_ = 0;  // slots of the newest block handed out so far
  FreeSlot* free_ = nullptr;
};

}  // namespace zuv
