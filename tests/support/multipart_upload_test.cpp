#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/multipart_parser.h"
#include "support/unique_name.h"
#include "tests/support/multipart_test_body.h"
#include "tests/support/scratch_folder.h"

namespace zuv {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

ZUVString Bytes(const std::string& s) { return ZUVString(s.data(), uint32_t(s.size())); }

class MultipartUploadTest : public ::testing::Test {
 protected:
  std::string Folder() const { return scratch_.Path("uploads"); }

  MultipartUploadSettings Settings(std::vector<ZUVString> patterns = {".*"}, uint32_t limit = 0) const {
    MultipartUploadSettings settings;
    settings.folder = Folder().c_str();
    settings.patterns = std::move(patterns);
    settings.sizeLimitKilobytes = limit;
    return settings;
  }

  // Parses body, delivered in reads of chunk bytes (0: as asked), with the
  // first delivered bytes already pending.
  int64_t Parse(const std::string& body, const MultipartUploadSettings& settings, size_t delivered = 0,
                size_t firstChunk = 0, size_t chunk = 0) {
    FakeClient client(body.substr(delivered), firstChunk, chunk);
    ZUVString pending = Bytes(body.substr(0, delivered));
    fields_.clear();
    MultipartParser parser(client.Function(), &pending, settings, &fields_);
    return parser.ParseMultipart(body.size(), Bytes(MultipartBody().boundary()));
  }

  Fields GetFields() const {
    Fields pairs;
    for (const FormField& f : fields_) pairs.emplace_back(f.name.ToStdString(), f.value.ToStdString());
    return pairs;
  }

  // The names in a folder.
  static std::set<std::string> List(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  ScratchFolder scratch_;
  FormFieldList fields_;
};

TEST_F(MultipartUploadTest, StoresTheFileAndAppendsItsName) {
  const std::string content = "first line\r\nsecond line\r\n";
  const std::string body = MultipartBody().Field("a", "1").File("doc", "a.txt", content).Field("b", "2").Close();
  EXPECT_EQ(Parse(body, Settings()), int64_t(body.size() - 2));
  EXPECT_EQ(GetFields(), (Fields{{"a", "1"}, {"doc", "a.txt"}, {"b", "2"}}));
  EXPECT_EQ(ScratchFolder::Read(Folder() + "/a.txt"), content);
}

TEST_F(MultipartUploadTest, SecondUploadGetsANumberAndTheOriginalName) {
  const std::string body = MultipartBody().File("f", "a.txt", "one").Close();
  EXPECT_GT(Parse(body, Settings()), 0);
  EXPECT_EQ(GetFields(), (Fields{{"f", "a.txt"}}));
  EXPECT_GT(Parse(body, Settings()), 0);
  EXPECT_EQ(GetFields(), (Fields{{"f", "a1.txt"}, {"f_Original", "a.txt"}}));
  EXPECT_GT(Parse(body, Settings()), 0);
  EXPECT_EQ(GetFields(), (Fields{{"f", "a2.txt"}, {"f_Original", "a.txt"}}));
  EXPECT_EQ(List(Folder()), (std::set<std::string>{"a.txt", "a1.txt", "a2.txt"}));
}

TEST_F(MultipartUploadTest, AttachmentsAreStoredToo) {
  const std::string body =
      MultipartBody().Part("Content-Disposition: attachment; name=\"att\"; filename=\"x.bin\"", "xyz").Close();
  EXPECT_GT(Parse(body, Settings()), 0);
  EXPECT_EQ(GetFields(), (Fields{{"att", "x.bin"}}));
  EXPECT_EQ(ScratchFolder::Read(Folder() + "/x.bin"), "xyz");
}

TEST_F(MultipartUploadTest, EveryReadSplitStoresTheSameBytes) {
  // Content that holds beginnings of the delimiter, and CR LF pairs at its end.
  const std::string content = "x\r\n-\r\n--XyZ\r\n--XyZzy4\r\n\r\r\n";
  const std::string body =
      MultipartBody().Field("a", "1").File("f", "s.txt", content).File("g", "e.txt", "").Field("z", "9").Close();
  const Fields expected = {{"a", "1"}, {"f", "s.txt"}, {"g", "e.txt"}, {"z", "9"}};
  auto check = [&](const std::string& label, size_t delivered, size_t firstChunk, size_t chunk) {
    std::filesystem::remove_all(Folder());
    EXPECT_EQ(Parse(body, Settings(), delivered, firstChunk, chunk), int64_t(body.size() - 2)) << label;
    EXPECT_EQ(GetFields(), expected) << label;
    EXPECT_EQ(ScratchFolder::Read(Folder() + "/s.txt"), content) << label;
    EXPECT_EQ(std::filesystem::file_size(Folder() + "/e.txt"), 0u) << label;
  };
  for (size_t split = 0; split <= body.size(); ++split) {
    check("delivered " + std::to_string(split), split, 0, 0);
    check("first read " + std::to_string(split), 0, split, 0);
  }
  for (size_t chunk : {1, 2, 3, 9, 10, 11}) check("chunk " + std::to_string(chunk), 0, chunk, chunk);
}

TEST_F(MultipartUploadTest, StoredNamesStayInsideTheFolder) {
  struct Case {
    std::string sent;
    std::string stored;  // empty: nothing stored
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
      {"a\\b", "b"},
      {"x:y", "y"},
      {"..", ""},
      {".", ""},
      {"dir/..", ""},
      {std::string("a\0b", 3), ""},
      {"a\x01" "b", ""},
      {"tab\there", ""},
      {"del\x7F", ""},
      {std::string(256, 'n'), ""},
      {std::string(255, 'n'), std::string(255, 'n')},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Folder());
    const std::string body = MultipartBody().File("f", c.sent, "data").Field("after", "1").Close();
    EXPECT_EQ(Parse(body, Settings()), int64_t(body.size() - 2)) << c.sent;
    if (c.stored.empty()) {
      EXPECT_EQ(GetFields(), (Fields{{"after", "1"}})) << c.sent;
      EXPECT_TRUE(List(Folder()).empty()) << c.sent;
    } else {
      // The name as sent counts after its reduction to the last component.
      EXPECT_EQ(GetFields(), (Fields{{"f", c.stored}, {"after", "1"}})) << c.sent;
      EXPECT_EQ(List(Folder()), std::set<std::string>{c.stored}) << c.sent;
      EXPECT_EQ(ScratchFolder::Read(Folder() + "/" + c.stored), "data") << c.sent;
    }
  }
  EXPECT_TRUE(List(scratch_.path()).count("passwd") == 0);
}

TEST_F(MultipartUploadTest, SymbolicLinksInTheFolderAreNotFollowed) {
  std::filesystem::create_directories(Folder());
  const std::string outside = scratch_.Write("outside.txt", "keep me");
  ASSERT_EQ(symlink(outside.c_str(), (Folder() + "/a.txt").c_str()), 0);
  ASSERT_EQ(symlink(scratch_.Path("missing.txt").c_str(), (Folder() + "/b.txt").c_str()), 0);
  const std::string body = MultipartBody().File("f", "a.txt", "evil").File("g", "b.txt", "evil").Close();
  EXPECT_EQ(Parse(body, Settings()), int64_t(body.size() - 2));
  EXPECT_EQ(ScratchFolder::Read(outside), "keep me");
  EXPECT_FALSE(std::filesystem::exists(scratch_.Path("missing.txt")));
  EXPECT_EQ(GetFields(), (Fields{{"f", "a1.txt"}, {"f_Original", "a.txt"}, {"g", "b1.txt"}, {"g_Original", "b.txt"}}));
  EXPECT_EQ(ScratchFolder::Read(Folder() + "/a1.txt"), "evil");
  EXPECT_TRUE(std::filesystem::is_symlink(Folder() + "/a.txt"));
}

TEST_F(MultipartUploadTest, SizeLimitDeletesLargerFiles) {
  struct Case {
    uint32_t limitKilobytes;
    size_t size;
    bool kept;
  } cases[] = {
      {1, 1024, true}, {1, 1025, false}, {1, 0, true}, {1, 20000, false}, {0, 20000, true}, {2, 2048, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Folder());
    const std::string body = MultipartBody().File("f", "big.bin", std::string(c.size, 'b')).Field("z", "1").Close();
    const std::string label = std::to_string(c.limitKilobytes) + " KB, " + std::to_string(c.size) + " bytes";
    EXPECT_EQ(Parse(body, Settings({".*"}, c.limitKilobytes), 0, 0, 300), int64_t(body.size() - 2)) << label;
    if (c.kept) {
      EXPECT_EQ(GetFields(), (Fields{{"f", "big.bin"}, {"z", "1"}})) << label;
      EXPECT_EQ(std::filesystem::file_size(Folder() + "/big.bin"), c.size) << label;
    } else {
      EXPECT_EQ(GetFields(), (Fields{{"z", "1"}})) << label;
      EXPECT_TRUE(List(Folder()).empty()) << label;
    }
  }
}

TEST_F(MultipartUploadTest, PatternsSelectTheFilesThatAreStored) {
  struct Case {
    std::vector<ZUVString> patterns;
    const char* name;
    bool stored;
  } cases[] = {
      {{}, "cat.gif", false},
      {{"[:alpha:]+\\.gif$"}, "cat.gif", true},
      {{"[:alpha:]+\\.gif$"}, "cat.gif.bak", false},
      {{"a|b|c", "\\.gif"}, "cat.gif.bak", true},  // a pattern that fails to compile is passed over
      {{"a|b|c"}, "a", false},
      {{"\\.txt$", "\\.png$"}, "p.png", true},
      {{"\\.txt$"}, "p.png", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Folder());
    const std::string body = MultipartBody().File("f", c.name, "data").Field("after", "1").Close();
    EXPECT_EQ(Parse(body, Settings(c.patterns)), int64_t(body.size() - 2)) << c.name;
    if (c.stored) {
      EXPECT_EQ(GetFields(), (Fields{{"f", c.name}, {"after", "1"}})) << c.name;
    } else {
      EXPECT_EQ(GetFields(), (Fields{{"after", "1"}})) << c.name;
      EXPECT_TRUE(List(Folder()).empty()) << c.name;
    }
  }
}

TEST_F(MultipartUploadTest, FolderIsCreatedWithItsAncestors) {
  MultipartUploadSettings settings = Settings();
  settings.folder = scratch_.Path("deep/er/uploads").c_str();
  const std::string body = MultipartBody().File("f", "n.txt", "x").Close();
  EXPECT_GT(Parse(body, settings), 0);
  EXPECT_EQ(ScratchFolder::Read(scratch_.Path("deep/er/uploads/n.txt")), "x");
  // A file where the folder should be: the part is passed over.
  scratch_.Write("plain", "");
  settings.folder = scratch_.Path("plain").c_str();
  const std::string next = MultipartBody().File("f", "n.txt", "x").Field("after", "1").Close();
  EXPECT_EQ(Parse(next, settings), int64_t(next.size() - 2));
  EXPECT_EQ(GetFields(), (Fields{{"after", "1"}}));
}

TEST_F(MultipartUploadTest, FileInsideNestedMultipart) {
  const std::string inner =
      MultipartBody("in").Part("Content-Disposition: attachment; filename=\"n.txt\"", "nested").Close();
  const std::string body = MultipartBody()
                               .Part("Content-Disposition: form-data; name=\"files\"\r\n"
                                     "Content-Type: multipart/mixed; boundary=in",
                                     inner.substr(0, inner.size() - 2))
                               .Close();
  EXPECT_EQ(Parse(body, Settings()), int64_t(body.size() - 2));
  EXPECT_EQ(GetFields(), (Fields{{"", "n.txt"}}));
  EXPECT_EQ(ScratchFolder::Read(Folder() + "/n.txt"), "nested");
}

TEST_F(MultipartUploadTest, BodyEndingInsideAFileFailsAndKeepsThePartialFile) {
  const std::string full = MultipartBody().Field("a", "1").File("f", "p.txt", std::string(5000, 'p')).Close();
  const std::string body = full.substr(0, full.size() - 100);
  EXPECT_EQ(Parse(body, Settings(), 0, 0, 1000), -1);
  EXPECT_EQ(GetFields(), (Fields{{"a", "1"}}));
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/p.txt"));
}

TEST_F(MultipartUploadTest, WriteFailureEndsTheParse) {
  // A file size limit makes writes past it fail as a full disk would.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string body = MultipartBody().Field("a", "1").File("f", "full.bin", std::string(50000, 'f')).Close();
  FakeClient client(body, 0, 1000);
  ZUVString pending;
  MultipartParser parser(client.Function(), &pending, Settings(), &fields_);
  const int64_t result = parser.ParseMultipart(body.size(), "XyZzy42");
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(GetFields(), (Fields{{"a", "1"}}));
  EXPECT_LT(client.position(), body.size());  // stopped at the failure, not at the end
}

TEST_F(MultipartUploadTest, WithoutCollectionNothingIsStored) {
  const std::string body = MultipartBody().File("f", "a.txt", "x").Close();
  FakeClient client(body);
  ZUVString pending;
  MultipartParser parser(client.Function(), &pending, Settings(), nullptr);
  EXPECT_EQ(parser.ParseMultipart(body.size(), "XyZzy42"), int64_t(body.size() - 2));
  EXPECT_TRUE(List(Folder()).empty());
}

TEST_F(MultipartUploadTest, LargeUploadStreamsToDisk) {
  const uint64_t size = 64ull << 20;
  GeneratedClient client("--XyZzy42\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n",
                         size, "\r\n--XyZzy42--\r\n");
  ZUVString pending;
  MultipartParser parser(client.Function(), &pending, Settings(), &fields_);
  EXPECT_EQ(parser.ParseMultipart(client.length(), "XyZzy42"), int64_t(client.length() - 2));
  EXPECT_EQ(GetFields(), (Fields{{"f", "big.bin"}}));
  EXPECT_LT(parser.GetPeakPendingLength(), 2 * kMultipartReadSize);
  ASSERT_EQ(std::filesystem::file_size(Folder() + "/big.bin"), size);
  // Spot checks of the stored bytes.
  const std::string stored = ScratchFolder::Read(Folder() + "/big.bin");
  for (uint64_t i : {uint64_t(0), uint64_t(8191), uint64_t(8192), size / 2 + 3, size - 1}) {
    EXPECT_EQ(stored[i], GeneratedClient::FillerByte(i)) << i;
  }
}

// Names the server would run are refused whatever the patterns say, and
// the refusal is reported; other names pass.
TEST_F(MultipartUploadTest, PageAndActionNamesAreNeverStored) {
  const struct {
    const char* name;
    bool refused;
  } cases[] = {
      {"a.zuv", true},     {"x.txt.zuv", true},   {"A.ZUV", true},       {"b.ZuvModule", true},
      {"c.zuvmodule", true}, {"index.html", true}, {"INDEX.HTML", true}, {".zuv", true},
      {"a.zuv.txt", false}, {"zuv", false},        {"a.zuvx", false},    {"a.zu", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Folder());
    MultipartUploadSettings settings = Settings();
    settings.pageNames = {"index.html"};
    std::vector<std::string> refused;
    settings.refusedPageName = [&refused](const ZUVString& name) { refused.push_back(name.ToStdString()); };
    const std::string body = MultipartBody().File("f", c.name, "<zuvAnything>").Field("after", "1").Close();
    EXPECT_EQ(Parse(body, settings), int64_t(body.size() - 2));
    EXPECT_EQ(refused, c.refused ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    EXPECT_EQ(List(Folder()), c.refused ? std::set<std::string>{} : std::set<std::string>{c.name});
    EXPECT_EQ(GetFields().back(), (std::pair<std::string, std::string>{"after", "1"}));
  }
}

// A numbered variant of a taken name is never a page name either.
TEST_F(MultipartUploadTest, NumberedNamesPassOverPageNames) {
  MultipartUploadSettings settings = Settings();
  settings.pageNames = {"home1.txt"};
  const std::string body = MultipartBody().File("f", "home.txt", "one").File("f", "home.txt", "two").Close();
  EXPECT_GT(Parse(body, settings), 0);
  EXPECT_EQ(GetFields(), (Fields{{"f", "home.txt"}, {"f", "home2.txt"}, {"f_Original", "home.txt"}}));
  EXPECT_EQ(List(Folder()), (std::set<std::string>{"home.txt", "home2.txt"}));
}

// Past the field cap nothing more is kept: text parts are passed over and
// file parts are not stored, while the body is still read to its end.
TEST_F(MultipartUploadTest, NothingIsStoredOnceTheFieldsAreFull) {
  const std::string body = MultipartBody()
                               .File("f", "a.txt", "one")
                               .File("f", "a.txt", "two")  // renamed: a1.txt and its _Original
                               .File("g", "b.txt", "three")
                               .Field("t", "text")
                               .Close();
  for (uint32_t cap : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(cap);
    std::filesystem::remove_all(Folder());
    FakeClient client(body, 0, 0);
    ZUVString pending;
    fields_.clear();
    MultipartLimits limits;
    limits.maxFields = cap;
    MultipartParser parser(client.Function(), &pending, Settings(), &fields_, limits);
    EXPECT_EQ(parser.ParseMultipart(body.size(), Bytes(MultipartBody().boundary())), int64_t(body.size() - 2));
    const std::vector<Fields> expected = {
        {},
        {{"f", "a.txt"}},
        {{"f", "a.txt"}, {"f", "a1.txt"}},
        {{"f", "a.txt"}, {"f", "a1.txt"}, {"f_Original", "a.txt"}},
        {{"f", "a.txt"}, {"f", "a1.txt"}, {"f_Original", "a.txt"}, {"g", "b.txt"}},
    };
    EXPECT_EQ(GetFields(), expected[cap]);
    std::set<std::string> stored;
    for (const auto& [name, value] : GetFields()) {
      if (name != "f_Original") stored.insert(value);
    }
    EXPECT_EQ(List(Folder()), stored);
  }
}

TEST(UniqueNameTest, CandidatesKeepTheExtension) {
  struct Case {
    const char* name;
    uint32_t n;
    const char* candidate;
  } cases[] = {
      {"report.txt", 1, "report1.txt"}, {"report.txt", 12, "report12.txt"}, {"a.tar.gz", 2, "a.tar2.gz"},
      {"noext", 3, "noext3"},           {".bashrc", 1, "1.bashrc"},
  };
  for (const Case& c : cases) EXPECT_EQ(UniqueNameCandidate(c.name, c.n), c.candidate) << c.name;
}

TEST(UniqueNameTest, MakeUniqueNamePassesOverTakenNames) {
  ScratchFolder scratch;
  scratch.Write("report.txt", "");
  scratch.Write("report1.txt", "");
  std::filesystem::create_directory(scratch.Path("report2.txt"));
  ZUVFileSpecification item(ZUVString(scratch.Path("report.txt").c_str()));
  ASSERT_TRUE(MakeUniqueName(&item));
  EXPECT_EQ(item.GetName(), "report3.txt");
  ZUVFileSpecification fresh(ZUVString(scratch.Path("new.txt").c_str()));
  ASSERT_TRUE(MakeUniqueName(&fresh));
  EXPECT_EQ(fresh.GetName(), "new.txt");
  ZUVFileSpecification empty;
  EXPECT_FALSE(MakeUniqueName(&empty));
}

}  // namespace
}  // namespace zuv
