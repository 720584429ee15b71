#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_system_item.h"
#include "support/zuv_file_spec.h"
#include "support/zuv_folder_spec.h"
#include "tests/support/scratch_folder.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;

// Sorted because a folder listing comes in no fixed order; without it the comparisons would depend
// on the file system.
std::vector<std::string> Names(const std::vector<ZUVFileSystemItem>& items) {
  std::vector<std::string> names;
  for (const ZUVFileSystemItem& item : items) names.push_back(item.GetName().ToStdString());
  std::sort(names.begin(), names.end());
  return names;
}

// Google Test builds a new fixture for each test, so each one works with its own scratch_ member.
// Path gives a full path inside it and touches nothing on disk.
class FileSystemTest : public ::testing::Test {
 protected:
  ZUVString Path(const std::string& name) const { return ZUVString(scratch_.Path(name).c_str()); }
  ZUVString Root() const { return ZUVString(scratch_.path().c_str()); }
  ScratchFolder scratch_;
};

TEST_F(FileSystemTest, KindTestsReadTheDiskEachTime) {
  // Built before anything exists at the path. The same object is then asked again after a file and
  // later a folder appear there, so a kind remembered from an earlier call would fail the test.
  ZUVFileSystemItem item(Path("thing"));
  EXPECT_FALSE(item.Exists());
  EXPECT_FALSE(item.IsFile());
  EXPECT_FALSE(item.IsFolder());
  scratch_.Write("thing", "x");
  EXPECT_TRUE(item.Exists());
  EXPECT_TRUE(item.IsFile());
  EXPECT_TRUE(item.IsFile(true));
  EXPECT_FALSE(item.IsFolder());
  EXPECT_FALSE(item.IsReservedKind());
  // The file has to go first, as a folder cannot be created under a name that is taken.
  fs::remove(scratch_.Path("thing"));
  fs::create_directory(scratch_.Path("thing"));
  EXPECT_FALSE(item.IsFile());
  EXPECT_TRUE(item.IsFolder());
  // Trailing separators are ignored by the kind tests.
  EXPECT_TRUE(ZUVFileSystemItem(Path("thing//")).IsFolder());
  EXPECT_FALSE(ZUVFileSystemItem(ZUVString()).Exists());
  EXPECT_FALSE(ZUVFileSystemItem(ZUVString()).IsFolder());
  // The root is the edge case of ignoring trailing separators: stripping its only character would
  // leave an empty path, which names nothing.
  EXPECT_TRUE(ZUVFileSystemItem(ZUVString("/")).IsFolder());
}

TEST_F(FileSystemTest, FlavouredConstructorsCheckTheKind) {
  fs::create_directory(scratch_.Path("folder"));
  scratch_.Write("file", "x");
  EXPECT_THROW(ZUVFileSpecification(Path("folder")), ZUVFileSystemItem::IsNotAFile);
  EXPECT_THROW(ZUVFolderSpecification(Path("file")), ZUVFileSystemItem::IsNotAFolder);
  // A path with nothing behind it suits either flavour, since specifications are also used to
  // create what they name. Only an existing entry of the wrong kind throws.
  EXPECT_NO_THROW(ZUVFileSpecification(Path("missing")));
  EXPECT_NO_THROW(ZUVFolderSpecification(Path("missing")));
  EXPECT_NO_THROW(ZUVFileSpecification(Path("file")));
  EXPECT_NO_THROW(ZUVFolderSpecification(Path("folder")));
  ZUVFileSystemItem folderItem(Path("folder"));
  // Converting a general item makes the same check as the constructors do.
  EXPECT_THROW(folderItem.AsFileSpecification(), ZUVFileSystemItem::IsNotAFile);
  EXPECT_EQ(folderItem.AsFolderSpecification().GetStoredPath(), Path("folder"));
  // The exceptions belong to the system's tree.
  try {
    ZUVFileSpecification spec(Path("folder"));
    FAIL();
  } catch (const ZUVException&) {
  }
}

TEST_F(FileSystemTest, GetPathAddsTheSeparatorOnlyToExistingFolders) {
  fs::create_directory(scratch_.Path("folder"));
  scratch_.Write("file", "x");
  // GetPath looks at the disk, so its result for one item can change when the folder is created or
  // removed. GetStoredPath returns the text without the added separator. A separator already there
  // is not doubled.
  EXPECT_EQ(ZUVFileSystemItem(Path("folder")).GetPath(), Path("folder/"));
  EXPECT_EQ(ZUVFileSystemItem(Path("folder/")).GetPath(), Path("folder/"));
  EXPECT_EQ(ZUVFileSystemItem(Path("file")).GetPath(), Path("file"));
  EXPECT_EQ(ZUVFileSystemItem(Path("missing")).GetPath(), Path("missing"));
}

TEST_F(FileSystemTest, FolderAndNameJoinWithOneSeparator) {
  fs::create_directory(scratch_.Path("folder"));
  ZUVFolderSpecification folder(Path("folder"));
  EXPECT_EQ(ZUVFileSystemItem(folder, "a.txt").GetStoredPath(), Path("folder/a.txt"));
  // A separator at the start of the name is absorbed into the join; it does not turn the name into
  // an absolute path.
  EXPECT_EQ(ZUVFileSystemItem(folder, "/a.txt").GetStoredPath(), Path("folder/a.txt"));
  EXPECT_EQ(ZUVFileSpecification(folder, "b").GetStoredPath(), Path("folder/b"));
  // A folder that does not exist yet still gets the separator.
  ZUVFolderSpecification missing(Path("missing"));
  EXPECT_EQ(ZUVFolderSpecification(missing, "c").GetStoredPath(), Path("missing/c"));
}

TEST(FileSystemItemTest, GetNameIsTheTextAfterTheLastSeparator) {
  struct Case { const char* path; const char* name; };
  // A path without any separator has no name at all, so plain gives an empty text and not plain.
  // The same goes for a path that ends in a separator.
  const Case cases[] = {
      {"/a/b/c.txt", "c.txt"}, {"/a/b/", ""}, {"plain", ""}, {"/top", "top"}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZUVFileSystemItem(ZUVString(c.path)).GetName(), c.name) << c.path;
  }
}

TEST(FileSystemItemTest, GetParentCountsSeparatorsFromTheEnd) {
  // The paths do not exist, so the folder results are plain values.
  struct Case { const char* path; uint32_t levels; const char* parent; };
  // The path is cut at the separator counted from the end. /zuv-none/a/b/c.txt has four: one level
  // cuts before c.txt, and four reach the leading one, where the result is the root and not an
  // empty text. Asking for five or more gives the path back unchanged, as does level 0, so a
  // caller gets no sign that it climbed too far.
  const Case cases[] = {
      {"/zuv-none/a/b/c.txt", 1, "/zuv-none/a/b"},
      {"/zuv-none/a/b/c.txt", 2, "/zuv-none/a"},
      {"/zuv-none/a/b/c.txt", 4, "/"},
      {"/zuv-none/a/b/c.txt", 5, "/zuv-none/a/b/c.txt"},  // too few: own path
      {"/zuv-none/a/b/c.txt", 9, "/zuv-none/a/b/c.txt"},
      {"/zuv-none/a/b/", 1, "/zuv-none/a"},  // a trailing separator is not a level
      {"c.txt", 1, "c.txt"},
      {"/zuv-none/a/b/c.txt", 0, "/zuv-none/a/b/c.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZUVFileSystemItem(ZUVString(c.path)).GetParent(c.levels).GetStoredPath(), c.parent)
        << c.path << " levels " << c.levels;
  }
}

// Items move their path without counting it again; OwnPath gives an item
// equal bytes of its own.
TEST(FileSystemItemTest, MovesTakeThePathAndOwnPathCopiesIt) {
  ZUVFolderSpecification folder{ZUVFileSystemItem(ZUVString("/no/such/folder/"))};
  ZUVFolderSpecification copy = folder;
  EXPECT_EQ(copy.GetStoredPath().GetCString(), folder.GetStoredPath().GetCString());
  ZUVFolderSpecification moved = std::move(copy);
  EXPECT_EQ(moved.GetStoredPath(), "/no/such/folder/");
  EXPECT_TRUE(copy.GetStoredPath().IsEmpty());  // NOLINT: moved from on purpose
  moved.OwnPath();
  EXPECT_EQ(moved.GetStoredPath(), folder.GetStoredPath());
  EXPECT_NE(moved.GetStoredPath().GetCString(), folder.GetStoredPath().GetCString());
  ZUVFileSpecification file = ZUVFileSpecification::ForOpening(ZUVString("/no/such/file"));
  ZUVFileSpecification other;
  other = std::move(file);
  EXPECT_EQ(other.GetStoredPath(), "/no/such/file");
  EXPECT_TRUE(file.GetStoredPath().IsEmpty());  // NOLINT: moved from on purpose
}

TEST_F(FileSystemTest, MoveToRefusesExistingDestinationsAndMissingFolders) {
  scratch_.Write("from", "payload");
  scratch_.Write("taken", "other");
  ZUVFileSpecification from(Path("from"));
  EXPECT_FALSE(from.MoveTo(ZUVFileSystemItem(Path("taken"))));
  EXPECT_EQ(ScratchFolder::Read(scratch_.Path("taken")), "other");
  // MoveTo does not create the folder of its destination, unlike CreateFile. A missing source
  // fails in the same quiet way.
  EXPECT_FALSE(from.MoveTo(ZUVFileSystemItem(Path("nofolder/to"))));
  EXPECT_FALSE(ZUVFileSystemItem(Path("missing")).MoveTo(ZUVFileSystemItem(Path("to"))));
  ASSERT_TRUE(from.MoveTo(ZUVFileSystemItem(Path("to"))));
  EXPECT_EQ(from.GetStoredPath(), Path("from"));  // the item keeps its path
  EXPECT_FALSE(from.Exists());
  EXPECT_EQ(ScratchFolder::Read(scratch_.Path("to")), "payload");
}

TEST_F(FileSystemTest, RenameStaysInTheContainingFolder) {
  scratch_.Write("old.txt", "1");
  scratch_.Write("busy.txt", "2");
  ZUVFileSpecification spec(Path("old.txt"));
  EXPECT_FALSE(spec.Rename("busy.txt"));  // never replaces another file
  EXPECT_EQ(ScratchFolder::Read(scratch_.Path("busy.txt")), "2");
  ASSERT_TRUE(spec.Rename("new.txt"));
  EXPECT_EQ(spec.GetStoredPath(), Path("old.txt"));
  EXPECT_TRUE(fs::exists(scratch_.Path("new.txt")));
  // The object still names old.txt, which is gone after the first rename. To go on with the
  // renamed file a new object is needed.
  EXPECT_FALSE(spec.Rename("again.txt"));  // no longer exists
}

TEST_F(FileSystemTest, DeleteOfEachFlavour) {
  scratch_.Write("file", "x");
  // The general item refuses to delete even an existing file; only the file and folder flavours
  // carry it out.
  EXPECT_FALSE(ZUVFileSystemItem(Path("file")).Delete());
  EXPECT_TRUE(fs::exists(scratch_.Path("file")));
  ZUVFileSpecification spec(Path("file"));
  EXPECT_EQ(spec.GetSize(), 1u);
  EXPECT_TRUE(spec.Delete());
  EXPECT_FALSE(spec.Delete());
  // A size of 0 is returned for a missing file as well, so it does not prove that an empty file is
  // there.
  EXPECT_EQ(spec.GetSize(), 0u);
}

TEST_F(FileSystemTest, CreateFileMakesMissingFoldersAndNeverReplaces) {
  // Neither x nor x/y exists yet, so both have to be made before the file.
  ZUVFileSpecification spec(Path("x/y/new.dat"));
  ASSERT_TRUE(ZUVFileSpecification::CreateFile(spec));
  EXPECT_TRUE(spec.IsFile());
  EXPECT_EQ(spec.GetSize(), 0u);
  EXPECT_FALSE(ZUVFileSpecification::CreateFile(spec));  // exists already
  scratch_.Write("plain", "x");
  // The parent is a regular file, so no folder can be made in its place and the creation fails.
  EXPECT_FALSE(ZUVFileSpecification::CreateFile(ZUVFileSpecification(Path("plain/inside"))));
}

TEST_F(FileSystemTest, CreateFolderBuildsEveryAncestor) {
  ZUVFolderSpecification deep(Path("a/b/c"));
  ASSERT_TRUE(deep.CreateFolder());
  EXPECT_TRUE(deep.IsFolder());
  EXPECT_FALSE(deep.CreateFolder());  // exists: the final creation fails
  scratch_.Write("blocker", "x");
  // A file in the way stops the creation both as a distant ancestor and, in the next line, as the
  // direct parent.
  EXPECT_FALSE(ZUVFolderSpecification(Path("blocker/d/e")).CreateFolder());
  EXPECT_FALSE(ZUVFolderSpecification(Path("blocker/d")).CreateFolder());
}

TEST_F(FileSystemTest, GetItemsListsEntriesButNeverDotEntries) {
  fs::create_directory(scratch_.Path("empty"));
  std::vector<ZUVFileSystemItem> items;
  ZUVFolderSpecification(Path("empty")).GetItems(&items);
  EXPECT_TRUE(items.empty());

  scratch_.Write("one.so", "1");
  scratch_.Write("two.SO", "22");
  scratch_.Write("readme.txt", "333");
  fs::create_directory(scratch_.Path("sub"));
  ZUVFolderSpecification root(Root());
  // The vector is still empty from the listing before, and the later calls use new ones, so
  // nothing here settles whether GetItems adds to old content or replaces it.
  root.GetItems(&items);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"empty", "one.so", "readme.txt", "sub", "two.SO"}));
  for (const ZUVFileSystemItem& item : items) {
    EXPECT_EQ(item.GetStoredPath(), Path(item.GetName().ToStdString()));
  }

  std::vector<ZUVFileSystemItem> libraries;
  // The filter sees each entry and returns true to keep it. The second argument of EndsWith makes
  // the match ignore case, which is why two.SO is found too.
  root.GetItems(&libraries, [](const FolderEntry& entry) {
    return entry.isFile && entry.name.EndsWith(".so", true);
  });
  EXPECT_EQ(Names(libraries), (std::vector<std::string>{"one.so", "two.SO"}));

  std::vector<ZUVFileSystemItem> folders;
  root.GetItems(&folders, [](const FolderEntry& entry) { return entry.isFolder; });
  EXPECT_EQ(Names(folders), (std::vector<std::string>{"empty", "sub"}));

  std::vector<ZUVFileSystemItem> large;
  // The files hold 1, 2 and 3 bytes, so a limit of 2 leaves two of them. The test for isFile is
  // needed because folders can report a size of their own.
  root.GetItems(&large, [](const FolderEntry& entry) { return entry.isFile && entry.size >= 2; });
  EXPECT_EQ(Names(large), (std::vector<std::string>{"readme.txt", "two.SO"}));

  std::vector<ZUVFileSystemItem> none;
  // A missing folder is not an error here: nothing is thrown and the list stays empty.
  ZUVFolderSpecification(Path("missing")).GetItems(&none);
  EXPECT_TRUE(none.empty());
}

TEST_F(FileSystemTest, FolderDeleteRemovesEverythingButDoesNotFollowLinks) {
  fs::create_directories(scratch_.Path("tree/a/b"));
  scratch_.Write("tree/top.txt", "x");
  scratch_.Write("tree/a/b/deep.txt", "y");
  fs::create_directory(scratch_.Path("outside"));
  scratch_.Write("outside/keep.txt", "keep");
  // The link inside the tree leads to a folder outside it. Deleting must remove the link as an
  // entry; walking through it would empty the outside folder.
  fs::create_directory_symlink(scratch_.Path("outside"), scratch_.Path("tree/link"));
  ASSERT_TRUE(ZUVFolderSpecification(Path("tree")).Delete());
  EXPECT_FALSE(fs::exists(scratch_.Path("tree")));
  EXPECT_EQ(ScratchFolder::Read(scratch_.Path("outside/keep.txt")), "keep");
  EXPECT_FALSE(ZUVFolderSpecification(Path("tree")).Delete());
}

TEST_F(FileSystemTest, GetSubfolderFindsOrCreates) {
  ZUVFolderSpecification root(Root());
  // With false as second argument a missing subfolder throws; with true it is created. An existing
  // one is returned either way, as the third call shows.
  EXPECT_THROW(root.GetSubfolder("Modules", false), ZUVFolderSpecification::ItemNotFound);
  ZUVFolderSpecification modules = root.GetSubfolder("Modules", true);
  EXPECT_TRUE(modules.IsFolder());
  EXPECT_EQ(modules.GetPath(), Path("Modules/"));
  EXPECT_EQ(root.GetSubfolder("Modules", false).GetStoredPath(), Path("Modules"));
  ZUVFolderSpecification named = root.GetSubfolder("ZUV Files", true);
  EXPECT_EQ(named.GetName(), "ZUV Files");
}

TEST_F(FileSystemTest, GetSubfolderRefusesLongNamesBeforeTouchingTheDisk) {
  ZUVFolderSpecification root(Root());
  // A name of exactly kMaxNameLength is still accepted and one character more is refused, even
  // though creation is asked for.
  std::string longest(kMaxNameLength, 'n');
  EXPECT_TRUE(root.GetSubfolder(longest.c_str(), true).IsFolder());
  std::string tooLong(kMaxNameLength + 1, 'm');
  EXPECT_THROW(root.GetSubfolder(tooLong.c_str(), true), ZUVFolderSpecification::ItemNotFound);
  std::error_code ignored;
  // The overload with an error code is needed because the system may reject so long a name
  // outright, and the plain form of exists would then throw.
  EXPECT_FALSE(fs::exists(scratch_.Path(tooLong), ignored));
}

}  // namespace
}  // namespace zuv
