#include "tags/token_pool.h"

#include <new>

#include "core/exceptions.h"

namespace zuv {

namespace {
constexpr uint32_t kTokensPerBlock = 256;
}  // namespace

struct TokenPool::Block {
  Block* next;
  alignas(Token) unsigned char slots[kTokensPerBlock][sizeof(Token)];
};

static_assert(sizeof(Token) >= sizeof(void*), "a free slot must fit in a token");

TokenPool::~TokenPool() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    Release(blocks_);
    blocks_ = next;
  }
}

Token* TokenPool::New(uint8_t kind) {
  void* slot;
  if (free_ != nullptr) {
    slot = free_;
    free_ = free_->next;
  } else {
    if (blocks_ == nullptr || usedInBlock_ == kTokensPerBlock) {
      Block* block = static_cast<Block*>(Allocate(sizeof(Block)));
      block->next = blocks_;
      blocks_ = block;
      usedInBlock_ = 0;
    }
    slot = blocks_->slots[usedInBlock_++];
  }
  Token* token = new (slot) Token;
  token->kind = kind;
  return token;
}

void TokenPool::Delete(Token* token) {
  token->~Token();
  free_ = new (static_cast<void*>(token)) FreeSlot{free_};
}

}  // namespace zuv
