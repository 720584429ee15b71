/*
 * Runs multipart form decoding from the Content-Type header down to the stored file, with part of
 * the body already read and the rest coming from a fake client. The fixture prepares upload
 * settings and a body with a file between two text fields. Its Decode helper makes the call, after
 * which the tests compare the return value, the collected fields and the disk. A positive result
 * is the number of bytes consumed, 0 means that nothing was decoded, and -1 is a parse that broke
 * off.
 */
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/multipart_form_decoder.h"
#include "tests/support/multipart_test_body.h"
#include "tests/support/scratch_folder.h"

namespace zuv {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Quotes and blanks around the value are dropped, the keyword matches in any case, and a semicolon
// ends the value. When nothing is found the output is an empty string.
TEST(MultipartBoundaryTest, TakenFromTheContentType) {
  struct Case {
    const char* contentType;
    bool found;
    const char* boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", true, "abc"},
      {"multipart/form-data; boundary=\"abc\"", true, "abc"},
      {"multipart/form-data; boundary = \"abc\" ", true, "abc"},
      {"multipart/form-data;BOUNDARY=abc;charset=x", true, "abc"},
      {"multipart/form-data; boundary; boundary=second", true, "second"},  // without "=" passed over
      {"multipart/form-data; boundary", false, ""},
      {"multipart/form-data", false, ""},
  };
  for (const Case& c : cases) {
    ZUVString boundary;
    EXPECT_EQ(ExtractMultipartBoundary(c.contentType, &boundary), c.found) << c.contentType;
    EXPECT_EQ(boundary, c.boundary) << c.contentType;
  }
}

class MultipartFormDecoderTest : public ::testing::Test {
 protected:
  MultipartFormDecoderTest() {
    settings_.folder = scratch_.Path("up").c_str();
    settings_.patterns = "\\.txt$ ||| \\.png$";
    settings_.addressRules = "a:10.0.*.* ||| d:10.0.0.9";
    // The file stands between the text fields, so that "b" shows whether parsing went on after the
    // file was stored or dropped.
    body_ = MultipartBody().Field("a", "1").File("f", "x.txt", "file").Field("b", "2").Close();
  }

  // The first delivered bytes go in as pending and the client supplies the rest, so the body must
  // be at least that long or substr throws. length is separate from the body so that a test can
  // claim 0. The fields are cleared first, which lets one test call this repeatedly.
  int64_t Decode(const std::string& contentType, uint64_t length, const char* address, size_t delivered = 40) {
    FakeClient client(body_.substr(delivered));
    ZUVString pending(body_.data(), uint32_t(delivered));
    fields_.clear();
    return DecodeMultipartForm(client.Function(), &pending, ZUVString(contentType.c_str()), length, settings_,
                               address, &fields_);
  }
  Fields GetFields() const {
    Fields pairs;
    for (const FormField& f : fields_) pairs.emplace_back(f.name.ToStdString(), f.value.ToStdString());
    return pairs;
  }
  bool Stored() const { return std::filesystem::exists(scratch_.Path("up/x.txt")); }

  ScratchFolder scratch_;
  UploadRegionSettings settings_;
  std::string body_;
  FormFieldList fields_;
};

TEST_F(MultipartFormDecoderTest, AllowedClientStoresFiles) {
  // The leading blank, the quotes and the CR LF at the end of the header value must not get in the
  // way. The count leaves out the CR LF after the closing delimiter.
  EXPECT_EQ(Decode(" multipart/form-data; boundary=\"XyZzy42\"\r\n", body_.size(), "10.0.3.4"),
            int64_t(body_.size() - 2));
  EXPECT_EQ(GetFields(), (Fields{{"a", "1"}, {"f", "x.txt"}, {"b", "2"}}));
  EXPECT_TRUE(Stored());
}

TEST_F(MultipartFormDecoderTest, DeniedClientStillSendsTextFields) {
  // One address is denied by rule, one matches no rule, and two are not addresses. None of them
  // may store a file, yet the body is consumed to its end.
  for (const char* address : {"10.0.0.9", "192.168.1.1", "", "garbage"}) {
    EXPECT_EQ(Decode("multipart/form-data; boundary=XyZzy42", body_.size(), address), int64_t(body_.size() - 2))
        << address;
    EXPECT_EQ(GetFields(), (Fields{{"a", "1"}, {"b", "2"}})) << address;
    EXPECT_FALSE(Stored()) << address;
  }
}

TEST_F(MultipartFormDecoderTest, SizeLimitAndEmptyFolderAreHonoured) {
  settings_.maxSizeKilobytes = 1;
  // One byte over the limit of 1 KB, which is 1024 bytes. The file is dropped without failing the
  // parse.
  body_ = MultipartBody().File("f", "x.txt", std::string(1025, 'x')).Close();
  EXPECT_GT(Decode("multipart/form-data; boundary=XyZzy42", body_.size(), "10.0.0.1"), 0);
  EXPECT_TRUE(GetFields().empty());
  EXPECT_FALSE(Stored());
  settings_.maxSizeKilobytes = 0;
  settings_.folder = "";
  EXPECT_GT(Decode("multipart/form-data; boundary=XyZzy42", body_.size(), "10.0.0.1"), 0);
  EXPECT_TRUE(GetFields().empty());
}

// Each call lacks just one of the three conditions. The result is 0 and not -1, because parsing
// never starts.
TEST_F(MultipartFormDecoderTest, NothingIsDecodedWithoutBoundaryLengthOrMultipartType) {
  EXPECT_EQ(Decode("multipart/form-data", body_.size(), "10.0.0.1"), 0);
  EXPECT_EQ(Decode("multipart/form-data; boundary=XyZzy42", 0, "10.0.0.1"), 0);
  EXPECT_EQ(Decode("text/plain; boundary=XyZzy42", body_.size(), "10.0.0.1"), 0);
  EXPECT_TRUE(GetFields().empty());
  EXPECT_FALSE(Stored());
}

TEST_F(MultipartFormDecoderTest, FailedParseKeepsEarlierFields) {
  // The cut takes the closing delimiter and part of "b". The file before it is complete and stays
  // in the list, so -1 does not mean that nothing was received.
  body_ = body_.substr(0, body_.size() - 30);
  EXPECT_EQ(Decode("multipart/form-data; boundary=XyZzy42", body_.size(), "10.0.0.1"), -1);
  EXPECT_EQ(GetFields(), (Fields{{"a", "1"}, {"f", "x.txt"}}));
}

}  // namespace
}  // namespace zuv
