// MultipartParser: decodes a "multipart/form-data" (or nested multipart)
// request body read as a stream, appending text fields and the names of
// stored uploads to a form-field list and writing uploaded files into the
// upload folder as their bytes arrive. One parser serves one body on one
// thread; it is not reusable.
//
// Memory stays bounded whatever the client sends: reads are of at most
// 8192 bytes, uploads and skipped parts are streamed through with only a
// delimiter's worth of bytes held back, and text values, part headers, the
// number of parts and the nesting depth are capped (MultipartLimits); past
// a cap the parse fails.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/zuv_string.h"

namespace zuv {

// Reads more body bytes into buffer (at most size). Answers the count read,
// 0 when nothing came (the body ended or the client stalled past the
// reader's own timeout), or -1 on a failure.
using MultipartReadFunction = std::function<int32_t(char* buffer, uint32_t size)>;

// The most one read asks for.
constexpr uint32_t kMultipartReadSize = 8192;

// One decoded form field: a text value, or for an upload the stored name.
struct FormField {
  ZUVString name;
  ZUVString value;
};
using FormFieldList = std::vector<FormField>;

// Where uploads go and which are accepted; passed unchanged to nested levels.
struct MultipartUploadSettings {
  ZUVString folder;                 // physical path; empty: no uploads
  std::vector<ZUVString> patterns;  // file-name patterns; empty: no file accepted
  uint32_t sizeLimitKilobytes = 0;  // 0: no limit
  // Further names the server would process as pages where the files land
  // (a folder's default pages), letter case ignored. Names ending in ".zuv"
  // or ".zuvmodule" are refused whatever this holds.
  std::vector<ZUVString> pageNames;
  // Told the client's file name of each file part refused because the
  // server would process its name as a page or an action; may be empty.
  std::function<void(const ZUVString& fileName)> refusedPageName;
};

// Caps on what one body may make the parser hold or do.
struct MultipartLimits {
  uint32_t maxTextValueBytes = 1024 * 1024;  // one text field's value
  uint32_t maxParts = 1000;                  // parts of all levels together
  uint32_t maxHeaderBytes = 16 * 1024;       // one part's header block
  uint32_t maxDepth = 8;                     // nested multipart levels below the body
  // Fields the parser appends at most (a stored file counts one, its
  // "_Original" entry another). Past it the parse goes on, but text parts
  // are passed over and file parts are not stored.
  uint32_t maxFields = 0xFFFFFFFFu;
};

// Stored under this prefix and the part number when a part has no name.
constexpr const char* kUnnamedPartPrefix = "ZUV_MultipartMessage_Part";
// Appended to a field name for the client's file name when it was changed.
constexpr const char* kOriginalNameSuffix = "_Original";

class MultipartParser {
 public:
  // pending holds the body bytes already delivered and is used as the
  // parser's buffer. fields may be null: the body is then consumed and
  // nothing is stored.
  // REQUIRES: pending outlives the parser; read is callable.
  MultipartParser(MultipartReadFunction read, ZUVString* pending, MultipartUploadSettings settings,
                  FormFieldList* fields, MultipartLimits limits = MultipartLimits());
  MultipartParser(const MultipartParser&) = delete;
  MultipartParser& operator=(const MultipartParser&) = delete;

  // Parses a body of remaining bytes (counting what pending already holds)
  // split at "--" + boundary. Answers the body bytes consumed, up to and
  // including the closing delimiter's dashes, or -1 when the body ended
  // early, a read failed or delivered nothing, a file write failed or a cap
  // was passed; fields appended before that stay. Call once.
  int64_t ParseMultipart(uint64_t remaining, const ZUVString& boundary);

  // The largest length the pending buffer reached (for tests and benchmarks).
  uint32_t GetPeakPendingLength() const { return peakPending_; }

  // The headers of one part, each empty when absent.
  struct PartHeaders {
    ZUVString disposition;
    ZUVString name;
    ZUVString fileName;  // reduced to its last path component
    ZUVString boundary;
    ZUVString contentType;
    ZUVString transferEncoding;  // kept, never applied
  };
  // Parses a part's header block (lines separated by CR LF).
  static PartHeaders ParseHeaders(const ZUVString& headerText);
  // True when name can be stored as a file inside a folder: not empty, not
  // "." or "..", no separator, no NUL or other control character, at most
  // 255 bytes.
  static bool IsStorableFileName(const ZUVString& name);
  // True when the server would process a file of this name as a page or an
  // action: it ends in ".zuv" or ".zuvmodule", letter case ignored.
  static bool IsPageOrActionName(const ZUVString& name);

 private:
  int64_t ParseLevel(uint64_t remaining, const ZUVString& boundary, uint32_t depth);
  // The bytes of the part's content consumed, or -1.
  int64_t ParsePart(uint64_t remaining, const ZUVString& delimiter, const ZUVString& headerText,
                    uint32_t partNumber, uint32_t depth);
  int64_t ReadTextValue(uint64_t remaining, const ZUVString& delimiter, const ZUVString& name);
  int64_t StoreUpload(uint64_t remaining, const ZUVString& delimiter, const PartHeaders& headers);
  // Streams the content up to the "\r\n" before the next delimiter; each
  // chunk goes to file when it is not negative. sizeLimit 0: no limit.
  int64_t PassContent(uint64_t remaining, const ZUVString& delimiter, int file, uint64_t sizeLimit);
  bool AcceptsFileName(const ZUVString& fileName) const;
  // IsPageOrActionName, or one of the settings' page names.
  bool IsProcessedName(const ZUVString& fileName) const;
  // True while another field may be appended.
  bool HasFieldRoom() const { return fields_ != nullptr && fieldsAppended_ < limits_.maxFields; }

  // Appends up to kMultipartReadSize more bytes, never past the body's end.
  // False when consumedHere + pending has reached remaining, or the read
  // failed or delivered nothing.
  bool ReadMore(uint64_t consumedHere, uint64_t remaining);
  // Finds needle at or after start, reading more as needed; the search
  // resumes near the end after each read. Fails when more than maxSpan
  // bytes from start are pending without the needle.
  bool FindReading(TextPiece needle, uint32_t start, uint64_t consumedHere, uint64_t remaining,
                   uint64_t maxSpan, uint32_t* position);
  // The same for a delimiter whose preceding bytes are thrown away as they
  // come (counted into *consumedHere); the delimiter ends at position 0+.
  bool SkipToDelimiter(const ZUVString& delimiter, uint64_t* consumedHere, uint64_t remaining,
                       uint32_t* position);
  void Consume(uint32_t count);
  void Append(const FormField& field);

  MultipartReadFunction read_;
  ZUVString* pending_;
  MultipartUploadSettings settings_;
  FormFieldList* fields_;
  MultipartLimits limits_;
  std::vector<char> readBuffer_;
  uint32_t partsSeen_ = 0;
  uint32_t fieldsAppended_ = 0;
  uint32_t peakPending_ = 0;
};

}  // namespace zuv
