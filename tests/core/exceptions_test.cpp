/*
 * Exercises the allocation layer: blocks come from Allocate and go back through Release, and a
 * request the heap refuses surfaces as ZUVObject::MemoryAllocationFailure, which callers may catch
 * as ZUVException. Objects and growing texts are driven into the same failure.
 */
#include "core/exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "core/zuv_string.h"

// Huge requests must come back as null from the heap, not abort the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace zuv {
namespace {

constexpr std::size_t kImpossibleSize = std::size_t(1) << 62;

TEST(ExceptionsTest, AllocationFailureIsCaughtAsZUVException) {
  bool caught = false;
  try {
    throw ZUVObject::MemoryAllocationFailure();
  } catch (const ZUVException&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
}

TEST(ExceptionsTest, CloneIsAlwaysTheBaseClass) {
  ZUVObject::MemoryAllocationFailure failure;
  const ZUVException& base = failure;
  std::unique_ptr<ZUVException> clone(base.Clone());
  ASSERT_NE(clone, nullptr);
  // Dereferencing gives typeid the dynamic type, so this shows that a clone drops the derived
  // class.
  EXPECT_EQ(typeid(*clone), typeid(ZUVException));
  EXPECT_TRUE(base.GetDescription().IsEmpty());
  EXPECT_TRUE(clone->GetDescription().IsEmpty());
}

TEST(ExceptionsTest, AllocateAnswersUsableMemoryOrThrows) {
  void* block = Allocate(64);
  ASSERT_NE(block, nullptr);
  static_cast<char*>(block)[63] = 1;
  Release(block);
  Release(nullptr);
  void* empty = Allocate(0);
  EXPECT_NE(empty, nullptr);
  Release(empty);
  EXPECT_THROW(Allocate(kImpossibleSize), ZUVObject::MemoryAllocationFailure);
}

struct Huge : ZUVObject {
  char bytes[1 << 20];
};

TEST(ExceptionsTest, ObjectsAllocateThroughTheSystemFunction) {
  std::unique_ptr<Huge> one(new Huge);
  one->bytes[0] = 1;
  // 2^40 objects of at least 2^20 bytes come to about 2^60 bytes, which still fits size_t, so the
  // request reaches the allocator instead of failing in the size computation.
  EXPECT_THROW(delete[] new Huge[std::size_t(1) << 40], ZUVObject::MemoryAllocationFailure);
}

TEST(ExceptionsTest, TextGrowthBeyondMemoryThrows) {
  ZUVString text("x");
  EXPECT_THROW(text.Reserve(0xFFFFFFF0u), ZUVObject::MemoryAllocationFailure);
  EXPECT_EQ(text, "x");
}

}  // namespace
}  // namespace zuv
