// The size a file item reports, beyond what 32 bits can count.
#include "support/zuv_file_spec.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"

namespace zuv {
namespace {

TEST(ZUVFileSpecificationSize, FilesAbove4GiBReportTheirFullSize) {
  ScratchFolder scratch;
  const std::string path = scratch.Path("sparse.bin");
  const uint64_t sizes[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, 5ull * 1024 * 1024 * 1024 + 3};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    // A sparse file: the size costs no disk space.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
    EXPECT_EQ(ZUVFileSpecification(ZUVString(path.c_str())).GetSize(), size);
  }
}

}  // namespace
}  // namespace zuv
