// The exception tree rooted at ZUVException, and the one allocation function
// every object, text buffer and table goes through. Exceptions carry no data;
// they are thrown only for exhausted memory and file-system and library
// failures, and caught only at the request, page, server and module-call
// boundaries.
#pragma once

#include <cstddef>

namespace zuv {

class ZUVString;

class ZUVException {
 public:
  virtual ~ZUVException() = default;
  // Always a new ZUVException of the base class, whatever the dynamic type.
  virtual ZUVException* Clone() const;
  // The empty text.
  virtual ZUVString GetDescription() const;
};

// Base of objects allocated through the system's allocation function.
class ZUVObject {
 public:
  class MemoryAllocationFailure : public ZUVException {};

  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;
  static void* operator new[](std::size_t size);
  static void operator delete[](void* block) noexcept;
};

// Obtains size bytes from the runtime heap; never answers null.
// Throws ZUVObject::MemoryAllocationFailure when the heap has nothing.
void* Allocate(std::size_t size);
// Gives a block from Allocate back to the heap; null is ignored.
void Release(void* block) noexcept;

}  // namespace zuv
