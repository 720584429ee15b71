/*
 * Routes every form of new and delete on a ZUVObject through Allocate and Release, so an exhausted
 * heap surfaces as MemoryAllocationFailure and not as std::bad_alloc.
 */
#include "core/exceptions.h"

#include <cstdlib>

#include "core/zuv_string.h"

namespace zuv {

ZUVException* ZUVException::Clone() const { return new ZUVException(); }

ZUVString ZUVException::GetDescription() const { return ZUVString(); }

void* Allocate(std::size_t size) {
  // malloc(0) may answer null, which would be mistaken for exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw ZUVObject::MemoryAllocationFailure();
  return block;
}

void Release(void* block) noexcept { std::free(block); }

void* ZUVObject::operator new(std::size_t size) { return Allocate(size); }
void ZUVObject::operator delete(void* block) noexcept { Release(block); }
void* ZUVObject::operator new[](std::size_t size) { return Allocate(size); }
void ZUVObject::operator delete[](void* block) noexcept { Release(block); }

}  // namespace zuv
