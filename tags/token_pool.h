// TokenPool: hands out Tokens from blocks of many at once and recycles the
// ones given back, so a scan costs one heap allocation per few hundred tokens.
// A destroyed pool's blocks are kept (up to a bound) for the next pool on the
// same thread. Owned by one TagScanner (and lent to the scanners it creates
// for rescans); used on the thread that created it.
#pragma once

#include <cstdint>
#include <new>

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
  Token* New(uint8_t kind) {
    void* slot;
    if (free_ != nullptr) {
      slot = free_;
      free_ = free_->next;
    } else if (nextSlot_ != blockEnd_) {
      slot = nextSlot_;
      nextSlot_ += sizeof(Token);
    } else {
      slot = NewBlockSlot();
    }
    Token* token = new (slot) Token;
    token->kind = kind;
    return token;
  }
  // REQUIRES: token came from New of this pool and is no longer linked.
  void Delete(Token* token) {
    token->~Token();
    free_ = new (static_cast<void*>(token)) FreeSlot{free_};
  }

  // Makes every slot free again at once, without a walk of the free list.
  // REQUIRES: no token of the pool is in use any more; those not given back
  // through Delete have been destroyed.
  void Reset();

  static constexpr uint32_t kTokensPerBlock = 256;
  struct Block {
    Block* next;
    alignas(Token) unsigned char slots[kTokensPerBlock][sizeof(Token)];
  };

 private:
  void* NewBlockSlot();  // the first slot of a new block

  struct FreeSlot {
    FreeSlot* next;
  };

  Block* blocks_ = nullptr;
  // The newest block's slots not handed out yet: [nextSlot_, blockEnd_).
  unsigned char* nextSlot_ = nullptr;
  unsigned char* blockEnd_ = nullptr;
  FreeSlot* free_ = nullptr;
};

}  // namespace zuv
