/*
 * Checks how a ZUVBuffer's size, block and bytes behave when it is resized, copied and moved. The
 * steps of the resize test build on each other, since each call starts from the size and contents
 * the previous one left.
 */
#include "core/zuv_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zuv {

namespace {

TEST(ZUVBufferTest, ResizeOptions) {
  ZUVBuffer buffer(4, ZUVBuffer::kZeroFill);
  ASSERT_EQ(buffer.GetSize(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(buffer.GetData()[i], 0);
  std::memcpy(buffer.GetData(), "abcd", 4);

  buffer.Resize(8, ZUVBuffer::kKeepContents | ZUVBuffer::kZeroFill);
  EXPECT_EQ(buffer.GetSize(), 8u);
  EXPECT_EQ(std::memcmp(buffer.GetData(), "abcd\0\0\0\0", 8), 0);

  const uint8_t* block = buffer.GetData();
  buffer.Resize(2);  // smaller keeps the block
  EXPECT_EQ(buffer.GetSize(), 2u);
  EXPECT_EQ(buffer.GetData(), block);
  EXPECT_EQ(std::memcmp(buffer.GetData(), "ab", 2), 0);

  buffer.Resize(6, ZUVBuffer::kZeroFill);  // a fresh block reads as zeros
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(buffer.GetData()[i], 0);

  std::memcpy(buffer.GetData(), "xy", 2);
  buffer.Resize(2);
  // Growth counts from the present size of 2, so bytes 2 to 4 must read as zeros after xy.
  buffer.Resize(5, ZUVBuffer::kKeepContents | ZUVBuffer::kZeroFill);
  EXPECT_EQ(std::memcmp(buffer.GetData(), "xy\0\0\0", 5), 0);

  buffer.Resize(100, ZUVBuffer::kKeepContents);
  // Zeros were not asked for from byte 5 on, so the check stops there.
  EXPECT_EQ(std::memcmp(buffer.GetData(), "xy\0\0\0", 5), 0);
}

TEST(ZUVBufferTest, CopyingCopiesTheBytes) {
  ZUVBuffer original(3);
  std::memcpy(original.GetData(), "abc", 3);
  ZUVBuffer copy(original);
  EXPECT_NE(copy.GetData(), original.GetData());
  EXPECT_EQ(std::memcmp(copy.GetData(), "abc", 3), 0);
  copy.GetData()[0] = 'X';
  EXPECT_EQ(original.GetData()[0], 'a');

  ZUVBuffer assigned;
  assigned = original;
  EXPECT_EQ(assigned.GetSize(), 3u);
  EXPECT_EQ(std::memcmp(assigned.GetData(), "abc", 3), 0);

  ZUVBuffer moved(std::move(assigned));
  EXPECT_EQ(moved.GetSize(), 3u);
  EXPECT_EQ(assigned.GetSize(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned.GetData(), nullptr);
  ZUVBuffer empty;
  EXPECT_EQ(empty.GetSize(), 0u);
  // Copying a buffer without a block must not make one: the data pointer stays null.
  ZUVBuffer emptyCopy(empty);
  EXPECT_EQ(emptyCopy.GetData(), nullptr);
}

}  // namespace
}  // namespace zuv
