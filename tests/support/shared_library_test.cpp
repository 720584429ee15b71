/*
 * Loads two small test libraries, one with the entry point and one without, and checks what a
 * library object reports against what the system holds. IsResident asks the dynamic loader
 * directly, so a leaked reference shows even when IsLoaded answers false. The refusal test feeds
 * in files that cannot be loaded.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "support/zuv_shared_library.h"
#include "tests/support/scratch_folder.h"

namespace zuv {
namespace {

using EntryPoint = int (*)(int);

ZUVFileSpecification WithEntry() { return ZUVFileSpecification(ZUVString(ZUV_TEST_LIBRARY_WITH_ENTRY)); }
ZUVFileSpecification WithoutEntry() { return ZUVFileSpecification(ZUVString(ZUV_TEST_LIBRARY_WITHOUT_ENTRY)); }

// True while the system holds the library loaded (asked without loading it).
bool IsResident(const char* path) {
  // With RTLD_NOLOAD a handle comes back only for a library already in memory. That handle counts
  // as a reference of its own, so it has to be closed, or the probe itself would keep the library
  // resident.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(ZUVSharedLibraryTest, LoadAnswersTheEntryPoint) {
  ZUVSharedLibrary library(WithEntry());
  EXPECT_FALSE(library.IsLoaded());
  void* entry = library.Load();
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(library.IsLoaded());
  EXPECT_EQ(reinterpret_cast<EntryPoint>(entry)(41), 42);
  library.Unload();
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_FALSE(IsResident(ZUV_TEST_LIBRARY_WITH_ENTRY));
  library.Unload();  // nothing happens when not loaded
}

TEST(ZUVSharedLibraryTest, LibraryWithoutTheEntryPointStaysLoaded) {
  {
    ZUVSharedLibrary library(WithoutEntry());
    EXPECT_EQ(library.Load(), nullptr);
    EXPECT_TRUE(library.IsLoaded());
    EXPECT_TRUE(IsResident(ZUV_TEST_LIBRARY_WITHOUT_ENTRY));
  }
  // The destructor unloaded it.
  EXPECT_FALSE(IsResident(ZUV_TEST_LIBRARY_WITHOUT_ENTRY));
}

TEST(ZUVSharedLibraryTest, LoadingAgainKeepsOneReference) {
  ZUVSharedLibrary library(WithEntry());
  EXPECT_NE(library.Load(), nullptr);
  EXPECT_NE(library.Load(), nullptr);
  // One Unload must undo both loads; a second reference taken by the second Load would leave the
  // library resident.
  library.Unload();
  EXPECT_FALSE(IsResident(ZUV_TEST_LIBRARY_WITH_ENTRY));
}

TEST(ZUVSharedLibraryTest, RefusedLoadsThrow) {
  ScratchFolder scratch;
  std::string notALibrary = scratch.Write("fake.so", "this is not an ELF file");
  ZUVSharedLibrary fake{ZUVFileSpecification(ZUVString(notALibrary.c_str()))};
  EXPECT_THROW(fake.Load(), ZUVSharedLibrary::LoadFailure);
  EXPECT_FALSE(fake.IsLoaded());
  ZUVSharedLibrary missing{ZUVFileSpecification(ZUVString(scratch.Path("missing.so").c_str()))};
  EXPECT_THROW(missing.Load(), ZUVSharedLibrary::LoadFailure);
  // Braces are needed here: with parentheses this line would declare a function instead of an
  // object.
  ZUVSharedLibrary empty{ZUVFileSpecification()};
  EXPECT_THROW(empty.Load(), ZUVSharedLibrary::LoadFailure);
  // A bare name is the file in the working folder, never a system library.
  ZUVSharedLibrary bare{ZUVFileSpecification(ZUVString("libc.so.6"))};
  EXPECT_THROW(bare.Load(), ZUVException);
}

}  // namespace
}  // namespace zuv
