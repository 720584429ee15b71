#include "tags/token_pool.h"

#include <new>

#include "core/exceptions.h"

namespace zuv {

static_assert(sizeof(Token) >= sizeof(void*), "a free slot must fit in a token");

namespace {

// The blocks of finished pools, kept for the next pool on the same thread:
// a worker thread serves one request after another, and reusing the pages
// it touched last time is much cheaper than faulting in fresh ones (on a
// large page more than the scan itself). Bounded per thread: a server has
// dozens of workers whose kept blocks add up in its resident memory, so the
// bound fits ordinary pages (128 KiB are 3,200 tokens, about 100 KiB of
// markup) and a rare large page pays for its own pages.
constexpr uint32_t kMaxCachedBytes = 128u << 10;
constexpr uint32_t kMaxCachedBlocks = kMaxCachedBytes / sizeof(TokenPool::Block);

// Trivially destructible, so it stays usable until the thread is gone; the
// closer below gives the blocks back when the thread ends, and pools
// destroyed after that release theirs at once.
struct BlockCache {
  TokenPool::Block* blocks = nullptr;
  uint32_t count = 0;
  bool closed = false;
};

thread_local BlockCache blockCache;

struct BlockCacheCloser {
  ~BlockCacheCloser() {
    BlockCache& cache = blockCache;
    while (cache.blocks != nullptr) {
      TokenPool::Block* next = cache.blocks->next;
      Release(cache.blocks);
      cache.blocks = next;
    }
    cache.count = 0;
    cache.closed = true;
  }
};

thread_local BlockCacheCloser blockCacheCloser;

}  // namespace

TokenPool::~TokenPool() { Reset(); }

void TokenPool::Reset() {
  BlockCache& cache = blockCache;
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    if (!cache.closed && cache.count < kMaxCachedBlocks) {
      if (cache.blocks == nullptr) static_cast<void>(&blockCacheCloser);  // registers it for the thread
      blocks_->next = cache.blocks;
      cache.blocks = blocks_;
      ++cache.count;
    } else {
      Release(blocks_);
    }
    blocks_ = next;
  }
  nextSlot_ = blockEnd_ = nullptr;
  free_ = nullptr;
}

void* TokenPool::NewBlockSlot() {
  BlockCache& cache = blockCache;
  Block* block;
  if (cache.blocks != nullptr) {
    block = cache.blocks;
    cache.blocks = block->next;
    --cache.count;
  } else {
    block = static_cast<Block*>(Allocate(sizeof(Block)));
  }
  block->next = blocks_;
  blocks_ = block;
  nextSlot_ = block->slots[1];
  blockEnd_ = block->slots[0] + sizeof block->slots;
  return block->slots[0];
}

}  // namespace zuv
