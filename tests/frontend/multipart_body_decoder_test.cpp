// The multipart decoder of page requests: a POST body streamed from the web
// server through the region's upload rules into the upload folder and the
// form variables.
#include "frontend/multipart_body_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_control_block.h"
#include "frontend/server_variables.h"
#include "server/region.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::FakeControlBlock;
using testing::TemporaryFolder;

// Starts with dashes of its own, so a delimiter line is "--" plus this text and opens with six
// dashes; a decoder that counts dashes instead of matching the whole string would fail here.
constexpr const char* kBoundary = "----zuvBoundary7MA4YWxk";

// One part of a multipart body.
struct Part {
  std::string name;
  std::string value;
  std::string fileName;  // empty: a text field
};

// Builds the body by hand: a preamble that has to be skipped, one delimiter and header block per
// part, then the closing delimiter with its trailing "--". Names and file names go in unescaped,
// so a quote or line break in them would corrupt the header.
std::string MultipartBody(const std::vector<Part>& parts) {
  std::string body = "preamble\r\n";
  for (const Part& part : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.fileName.empty()) {
      body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: application/octet-stream";
    }
    // The CR LF after the value belongs to the next delimiter, so the decoder must not count it as
    // part of the value.
    body += "\r\n\r\n" + part.value + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// Keeps list order and repeated names, so comparing the result checks both the order of decoding
// and that no extra variable was added.
std::vector<std::string> Entries(const NameValueList& list) {
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    entries.push_back(list.GetName(i).GetText().ToStdString() + "=" + list.GetText(i).ToStdString());
  }
  return entries;
}

// Binary mode keeps CR LF pairs intact. A file that can't be opened reads as "", so comparing with
// non-empty content also proves that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that was never created counts as empty, because a request that stores no file need
  // not create it.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting makes the result comparable with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes that cover every value, CR LF and dashes included.
std::string BinaryContent(size_t size) {
  std::string bytes(size, '\0');
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = char(state >> 24);
  }
  // Plants the beginning of a delimiter every 997 bytes, 51 times in 50000 bytes, to check that a
  // false start is written out as content. Four bytes replace four, so the size stays as asked.
  for (size_t i = 100; i + 4 < size; i += 997) bytes.replace(i, 4, "\r\n--");
  return bytes;
}

class MultipartBodyDecoderTest : public ::testing::Test {
 protected:
  // Defaults that let .txt and .bin files through from the local address; tests override single
  // settings before they call Post.
  void SetUp() override {
    region_->SetFileUploadPatterns("\\.txt$\n\\.bin$");
    region_->SetFileUploadIPs("a:*.*.*.*\nd:10.9.*.*");
    variables_.Set(kRemoteAddressSelector, "127.0.0.1");
  }

  // Posts body: the first `delivered` bytes come with the request, the rest
  // through the read callback in reads of the given sizes.
  void Post(const std::string& body, size_t delivered = std::string::npos, std::vector<uint32_t> chunks = {8192}) {
    // The default npos means the whole body comes with the request. Clamping it to the size also
    // keeps substr below in range, where it yields an empty rest.
    delivered = std::min(delivered, body.size());
    variables_.Set(kContentTypeSelector, (std::string("multipart/form-data; boundary=\"") + kBoundary + "\"").c_str());
    // States the length of the whole body, not of the delivered part; the difference is what has
    // to come through the read callback.
    variables_.Set(kContentLengthSelector, std::to_string(body.size()).c_str());
    // A new block for each call starts the read counters afresh, which is why readContext has to
    // be set again below.
    web_ = std::make_unique<FakeControlBlock>();
    web_->SetBody(body.substr(delivered), std::move(chunks));
    pending_.Assign(TextPiece(body.data(), uint32_t(delivered)));
    input_.read = &ReadClientBody;
    input_.readContext = web_->Get();
    input_.body = &pending_;
    input_.serverVariables = &variables_;
    // Taken over at each call, so a test may change or reset region_ between two posts.
    input_.region = region_;
    input_.uploadFolder = ZUVString(TextPiece(folder_.string()));
    input_.multipart = &decoder_;
    DecodeRequestBody(input_, &form_);
  }

  TemporaryFolder scratch_;
  // Two levels below the scratch folder, so that a name climbing with "../../" would still land
  // inside scratch_, where a test can look for it. Initialized from scratch_, which therefore must
  // be declared first.
  fs::path folder_ = fs::path(scratch_.path()) / "site" / "uploads";
  RegionPtr region_ = std::make_shared<Region>(ZUVString(" path=\"/\""), nullptr);
  RegionMultipartDecoder decoder_;
  std::unique_ptr<FakeControlBlock> web_;
  ServerVariableSet variables_;
  ZUVString pending_;
  FormInput input_;
  NameValueList form_;
};

TEST_F(MultipartBodyDecoderTest, BodySplitAcrossReadsIsDecodedWhole) {
  const std::string content = BinaryContent(50000);
  const std::string body =
      MultipartBody({{"a", "1", ""}, {"upload", content, "data.bin"}, {"b", std::string(3000, 'x'), ""}});
  // Delimiters, headers and values straddle reads of odd sizes.
  for (size_t delivered : {size_t(0), size_t(17), size_t(100)}) {
    // The preamble takes 10 bytes, so 17 ends 7 bytes into the first delimiter and 100 ends inside
    // the second one, after the value of "a"; 0 leaves everything to the callback.
    SCOPED_TRACE(delivered);
    // Without this the next round would find data.bin taken and store its file under another name.
    fs::remove_all(folder_);
    form_.Clear();
    Post(body, delivered, {1, 7, 13, 4093, 5});
    EXPECT_EQ(Entries(form_), (std::vector<std::string>{"a=1", "upload=data.bin", "b=" + std::string(3000, 'x')}));
    EXPECT_EQ(ReadFile(folder_ / "data.bin"), content);
    EXPECT_LE(web_->largestReadRequest, kBodyReadChunk);
  }
}

TEST_F(MultipartBodyDecoderTest, PatternsDecideWhichFilesAreStored) {
  // Letters only before ".txt": "notes.exe" fails on the extension, "n0tes.txt" on the digit.
  region_->SetFileUploadPatterns("^[:alpha:]+\\.txt$");
  Post(MultipartBody({{"good", "kept", "notes.txt"},
                      {"bad", "refused", "notes.exe"},
                      {"digits", "refused", "n0tes.txt"},
                      {"after", "still read", ""}}));
  // A refused file leaves no variable either, and its content is skipped so that the part behind
  // it is still decoded.
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"good=notes.txt", "after=still read"}));
  EXPECT_EQ(FolderNames(folder_), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(ReadFile(folder_ / "notes.txt"), "kept");
}

TEST_F(MultipartBodyDecoderTest, NoPatternOrNoRegionStoresNoFile) {
  region_->SetFileUploadPatterns("");
  Post(MultipartBody({{"f", "x", "a.txt"}, {"t", "1", ""}}));
  EXPECT_EQ(Entries(form_), std::vector<std::string>{"t=1"});
  EXPECT_TRUE(FolderNames(folder_).empty());

  form_.Clear();
  // Text fields need no region; files do, since the upload rules come from it.
  region_ = nullptr;
  Post(MultipartBody({{"f", "x", "a.txt"}, {"t", "2", ""}}));
  EXPECT_EQ(Entries(form_), std::vector<std::string>{"t=2"});
  EXPECT_TRUE(FolderNames(folder_).empty());
}

struct AddressRow {
  const char* remoteAddress;
  bool stored;
};

TEST_F(MultipartBodyDecoderTest, ClientAddressMustPassTheRules) {
  region_->SetFileUploadIPs("a:10.1.*.*\nd:10.1.2.7");
  const AddressRow rows[] = {
      {"10.1.2.8", true},         {"10.1.2.7", false},      {"192.168.0.1", false},
      {"::ffff:10.1.2.8", true},  {"::FFFF:10.1.2.7", false}, {"::1", false},
      {"", false},
  };
  for (const AddressRow& row : rows) {
    SCOPED_TRACE(row.remoteAddress);
    fs::remove_all(folder_);
    form_.Clear();
    variables_.Set(kRemoteAddressSelector, row.remoteAddress);
    Post(MultipartBody({{"f", "content", "a.txt"}, {"t", "text", ""}}));
    if (row.stored) {
      EXPECT_EQ(Entries(form_), (std::vector<std::string>{"f=a.txt", "t=text"}));
      EXPECT_EQ(ReadFile(folder_ / "a.txt"), "content");
    } else {
      // Text fields still arrive.
      EXPECT_EQ(Entries(form_), std::vector<std::string>{"t=text"});
      EXPECT_TRUE(FolderNames(folder_).empty());
    }
  }
}

// The prefix is recognized in either letter case and removed only when an address follows:
// "::ffff:" alone stays as it is, as do other IPv6 addresses.
TEST_F(MultipartBodyDecoderTest, MappedIPv4AddressLosesItsPrefix) {
  ServerVariableSet set;
  const std::pair<const char*, const char*> rows[] = {
      {"::ffff:127.0.0.1", "127.0.0.1"}, {"::FFFF:10.0.0.2", "10.0.0.2"}, {"127.0.0.1", "127.0.0.1"},
      {"::ffff:", "::ffff:"},            {"::1", "::1"},                  {"fe80::1", "fe80::1"},
  };
  for (const auto& [in, out] : rows) {
    set.Set(kRemoteAddressSelector, in);
    EXPECT_EQ(RegionMultipartDecoder::ClientAddressOf(set).ToStdString(), out) << in;
  }
}

TEST_F(MultipartBodyDecoderTest, FilesOverTheSizeLimitAreDeleted) {
  // The limit counts units of 1024 bytes: a file of exactly 1024 passes and one of 1025 does not.
  // The large file crosses the limit only after several reads of 512, when part of it has already
  // come in.
  region_->SetFileUploadMaxSize(1);
  Post(MultipartBody({{"exact", std::string(1024, 'e'), "exact.bin"},
                      {"over", std::string(1025, 'o'), "over.bin"},
                      {"large", BinaryContent(100000), "large.bin"},
                      {"t", "after", ""}}),
       200, {512});
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"exact=exact.bin", "t=after"}));
  EXPECT_EQ(FolderNames(folder_), std::vector<std::string>{"exact.bin"});
  EXPECT_EQ(fs::file_size(folder_ / "exact.bin"), 1024u);
}

TEST_F(MultipartBodyDecoderTest, RenamedFilesReportTheClientsName) {
  // The second and third files find a.txt taken and become a1.txt and a2.txt. The variable then
  // holds the stored name, and an extra one ending in _Original holds the client's, without its
  // path; the first file kept its name and gets no such extra.
  Post(MultipartBody({{"doc", "first", "a.txt"}, {"doc", "second", "a.txt"}, {"path", "third", "C:\\Users\\x\\a.txt"}}));
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"doc=a.txt", "doc=a1.txt", "doc_Original=a.txt", "path=a2.txt",
                                                      "path_Original=a.txt"}));
  EXPECT_EQ(ReadFile(folder_ / "a.txt"), "first");
  EXPECT_EQ(ReadFile(folder_ / "a1.txt"), "second");
  EXPECT_EQ(ReadFile(folder_ / "a2.txt"), "third");
  EXPECT_EQ(form_.Lookup("DOC_ORIGINAL").ToStdString(), "a.txt");
}

TEST_F(MultipartBodyDecoderTest, TraversingFileNamesStayInTheFolder) {
  Post(MultipartBody({{"f", "one", "../../escape.txt"}, {"g", "two", ".."}, {"h", "three", "sub/../../x.txt"}}));
  // Names are reduced to their last component; ".." is never a name.
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"f=escape.txt", "h=x.txt"}));
  EXPECT_EQ(FolderNames(folder_), (std::vector<std::string>{"escape.txt", "x.txt"}));
  // These are the places one and two levels up that an unreduced name could reach.
  EXPECT_FALSE(fs::exists(fs::path(scratch_.path()) / "escape.txt"));
  EXPECT_FALSE(fs::exists(fs::path(scratch_.path()) / "site" / "escape.txt"));
}

TEST_F(MultipartBodyDecoderTest, BodyCutShortKeepsTheFieldsBefore) {
  // Wired by hand because Post would make the claimed length match the bytes it is given, while
  // here the two must differ.
  const std::string body = MultipartBody({{"a", "1", ""}, {"f", std::string(20000, 'z'), "cut.txt"}});
  // The client claims the whole length but goes away half way.
  variables_.Set(kContentLengthSelector, std::to_string(body.size()).c_str());
  const std::string half = body.substr(0, body.size() / 2);
  variables_.Set(kContentTypeSelector, (std::string("multipart/form-data; boundary=") + kBoundary).c_str());
  web_ = std::make_unique<FakeControlBlock>();
  web_->SetBody(half.substr(10), {1000});
  // Three reads of 1000 bytes succeed and the fourth fails. With the 10 bytes delivered, which are
  // just the preamble, that covers field "a" and ends inside the file's content.
  web_->FailReadsAfter(3);
  pending_.Assign(TextPiece(half.data(), 10));
  input_.read = &ReadClientBody;
  input_.readContext = web_->Get();
  input_.body = &pending_;
  input_.serverVariables = &variables_;
  input_.region = region_;
  input_.uploadFolder = ZUVString(TextPiece(folder_.string()));
  input_.multipart = &decoder_;
  DecodeRequestBody(input_, &form_);
  EXPECT_EQ(Entries(form_), std::vector<std::string>{"a=1"});
  // The failed fourth read is the last; decoding does not try again.
  EXPECT_EQ(web_->readCalls, 4);
}

TEST_F(MultipartBodyDecoderTest, FormVariablesStopAtTheirMaximum) {
  std::vector<Part> parts;
  for (int i = 0; i < 10; ++i) parts.push_back({"v" + std::to_string(i), std::to_string(i), ""});
  // Ten fields against a maximum of four: the first four are kept in order and the later ones
  // dropped. Post leaves this setting alone.
  input_.maximumVariables = 4;
  Post(MultipartBody(parts));
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"v0=0", "v1=1", "v2=2", "v3=3"}));
}

TEST_F(MultipartBodyDecoderTest, WithoutReadFunctionOnlyTheDeliveredBytesCount) {
  const std::string body = MultipartBody({{"a", "1", ""}, {"b", "2", ""}});
  variables_.Set(kContentTypeSelector, (std::string("multipart/form-data; boundary=") + kBoundary).c_str());
  variables_.Set(kContentLengthSelector, std::to_string(body.size()).c_str());
  pending_.Assign(TextPiece(body));
  input_.read = nullptr;
  input_.body = &pending_;
  input_.serverVariables = &variables_;
  input_.region = region_;
  input_.multipart = &decoder_;
  DecodeRequestBody(input_, &form_);
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"a=1", "b=2"}));

  // A body longer than what was delivered stops where the bytes end.
  form_.Clear();
  // Cuts inside the header of "b" while the content length still claims the full body. The
  // delimiter that ends "a" has arrived, so "a" is complete. input_ points to pending_ itself, so
  // it needs no new wiring.
  pending_.Assign(TextPiece(body.data(), uint32_t(body.find("name=\"b\""))));
  DecodeRequestBody(input_, &form_);
  EXPECT_EQ(Entries(form_), std::vector<std::string>{"a=1"});
}

}  // namespace
}  // namespace zuv
