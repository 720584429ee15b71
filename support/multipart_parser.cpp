#include "support/multipart_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/split_text.h"
#include "support/pattern_engine.h"
#include "support/unique_name.h"
#include "support/zuv_folder_spec.h"

namespace zuv {

namespace {

// The read buffer: the read size and a little slack.
constexpr uint32_t kReadBufferSize = 8208;
constexpr uint32_t kMaxStoredNameLength = 255;
constexpr mode_t kUploadFileMode = 0644;

struct HeaderKeyword {
  const char* keyword;
  char separator;
  ZUVString MultipartParser::PartHeaders::*field;
};

// Compared in this order with the start of each header field; the first
// match decides.
const HeaderKeyword kHeaderKeywords[] = {
    {"Content-Disposition", ':', &MultipartParser::PartHeaders::disposition},
    {"name", '=', &MultipartParser::PartHeaders::name},
    {"filename", '=', &MultipartParser::PartHeaders::fileName},
    {"boundary", '=', &MultipartParser::PartHeaders::boundary},
    {"Content-Type", ':', &MultipartParser::PartHeaders::contentType},
    {"Content-Transfer-Encoding", ':', &MultipartParser::PartHeaders::transferEncoding},
};

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes all of bytes; false when the file takes nothing (a full disk, a
// failing device).
bool WriteAll(int fd, const char* bytes, uint32_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= uint32_t(n);
  }
  return true;
}

// Creates name (or its first free numbered variant) inside the open folder,
// never through a symbolic link, never over an existing entry and never
// under a variant that refused names. Answers the open descriptor and the
// name used, or -1.
int CreateUniqueFile(int folder, const ZUVString& name, const std::function<bool(const ZUVString&)>& refused,
                     ZUVString* stored) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  for (uint32_t n = 0;; ++n) {
    ZUVString candidate = n == 0 ? name : UniqueNameCandidate(name, n);
    if (candidate.GetLength() > kMaxStoredNameLength) return -1;
    if (n > 0 && refused(candidate)) continue;
    int fd;
    do {
      fd = openat(folder, candidate.GetCString(), flags, kUploadFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *stored = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
}

// Opens the upload folder, creating it with its missing ancestors. -1 when
// it cannot be had.
int OpenUploadFolder(const ZUVString& path) {
  try {
    ZUVFolderSpecification folder(path);
    if (!folder.IsFolder()) folder.CreateFolder();
  } catch (const ZUVFileSystemItem::IsNotAFolder&) {
    return -1;  // a file stands where the folder should be
  }
  int fd;
  do {
    fd = open(path.GetCString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

MultipartParser::MultipartParser(MultipartReadFunction read, ZUVString* pending,
                                 MultipartUploadSettings settings, FormFieldList* fields,
                                 MultipartLimits limits)
    : read_(std::move(read)),
      pending_(pending),
      settings_(std::move(settings)),
      fields_(fields),
      limits_(limits),
      readBuffer_(kReadBufferSize),
      peakPending_(pending->GetLength()) {}

// ---- headers ------------------------------------------------------------------

MultipartParser::PartHeaders MultipartParser::ParseHeaders(const ZUVString& headerText) {
  PartHeaders headers;
  SplitText lines(headerText, "\r\n");
  for (uint32_t i = 0; i < lines.GetCount(); ++i) {
    ZUVString line = lines.GetPiece(i);
    line.Trim(kWhitespace);
    SplitText fields(line, ";");
    for (uint32_t j = 0; j < fields.GetCount(); ++j) {
      ZUVString field = fields.GetPiece(j);
      field.Trim(kWhitespace);
      for (const HeaderKeyword& keyword : kHeaderKeywords) {
        if (!field.StartsWith(keyword.keyword, true)) continue;
        field.RemoveFirst(uint32_t(TextPiece(keyword.keyword).size()));
        field.Trim(kWhitespace);
        if (field.IsEmpty() || field.GetChar(0) != keyword.separator) break;
        field.RemoveFirst(1);
        field.Trim(kWhitespace);
        field.TrimLeadingChar('"', 1);
        field.TrimTrailingChar('"', 1);
        headers.*keyword.field = field;
        break;
      }
    }
  }
  // Only the last path component of the client's name counts.
  ZUVString& fileName = headers.fileName;
  for (uint32_t i = fileName.GetLength(); i > 0; --i) {
    const char c = fileName.GetChar(i - 1);
    if (c == '\\' || c == '/' || c == ':') {
      fileName.RemoveFirst(i);
      break;
    }
  }
  return headers;
}

bool MultipartParser::IsStorableFileName(const ZUVString& name) {
  const uint32_t length = name.GetLength();
  if (length == 0 || length > kMaxStoredNameLength) return false;
  if (name.Equals(".") || name.Equals("..")) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = uint8_t(name.GetChar(i));
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

bool MultipartParser::IsPageOrActionName(const ZUVString& name) {
  return name.EndsWith(".zuv", true) || name.EndsWith(".zuvmodule", true);
}

bool MultipartParser::IsProcessedName(const ZUVString& fileName) const {
  if (IsPageOrActionName(fileName)) return true;
  for (const ZUVString& page : settings_.pageNames) {
    if (!page.IsEmpty() && fileName.EqualsIgnoreCase(page)) return true;
  }
  return false;
}

// ---- reading ------------------------------------------------------------------

bool MultipartParser::ReadMore(uint64_t consumedHere, uint64_t remaining) {
  const uint64_t held = uint64_t(pending_->GetLength()) + consumedHere;
  if (held >= remaining) return false;  // the body ended too early
  const uint32_t wanted = uint32_t(std::min<uint64_t>(kMultipartReadSize, remaining - held));
  const int32_t count = read_(readBuffer_.data(), wanted);
  // Nothing delivered while bytes are still due is a failure at once: the
  // reader has already waited as long as it will.
  if (count <= 0 || uint32_t(count) > wanted) return false;
  const uint32_t length = pending_->GetLength();
  const uint64_t needed = uint64_t(length) + uint32_t(count);
  if (needed >= pending_->GetCapacity()) {
    pending_->Reserve(uint32_t(std::min<uint64_t>(0xFFFFFF00u, std::max<uint64_t>(needed, 2ull * length))));
  }
  pending_->Append(TextPiece(readBuffer_.data(), uint32_t(count)));
  peakPending_ = std::max(peakPending_, pending_->GetLength());
  return true;
}

bool MultipartParser::FindReading(TextPiece needle, uint32_t start, uint64_t consumedHere,
                                  uint64_t remaining, uint64_t maxSpan, uint32_t* position) {
  uint32_t from = start;
  while (!pending_->Find(needle, from, kToEnd, 0, position)) {
    const uint32_t length = pending_->GetLength();
    if (length > start && length - start > maxSpan) return false;
    if (!ReadMore(consumedHere, remaining)) return false;
    // A needle split across reads starts within its length of the old end.
    if (length > needle.size()) from = std::max(start, length - needle.size());
  }
  return true;
}

bool MultipartParser::SkipToDelimiter(const ZUVString& delimiter, uint64_t* consumedHere,
                                      uint64_t remaining, uint32_t* position) {
  const uint32_t keep = delimiter.GetLength() - 1;
  while (!pending_->Find(delimiter, 0, kToEnd, 0, position)) {
    const uint32_t length = pending_->GetLength();
    if (length > keep) {
      *consumedHere += length - keep;
      Consume(length - keep);
    }
    if (!ReadMore(*consumedHere, remaining)) return false;
  }
  return true;
}

void MultipartParser::Consume(uint32_t count) { pending_->RemoveFirst(count); }

void MultipartParser::Append(const FormField& field) {
  if (!HasFieldRoom()) return;
  fields_->push_back(field);
  ++fieldsAppended_;
}

// ---- levels and parts -----------------------------------------------------------

int64_t MultipartParser::ParseMultipart(uint64_t remaining, const ZUVString& boundary) {
  return ParseLevel(remaining, boundary, 0);
}

int64_t MultipartParser::ParseLevel(uint64_t remaining, const ZUVString& boundary, uint32_t depth) {
  const ZUVString delimiter = ZUVString("--") + boundary;
  const uint32_t delimiterLength = delimiter.GetLength();
  uint64_t consumed = 0;
  uint32_t partNumber = 1;
  while (consumed < remaining) {
    // Whatever stands before the delimiter (a preamble, the CR LF that ends
    // the previous part) is passed over.
    uint32_t found = 0;
    if (!SkipToDelimiter(delimiter, &consumed, remaining, &found)) return -1;
    const uint32_t end = found + delimiterLength;
    while (pending_->GetLength() < end + 2) {
      if (!ReadMore(consumed, remaining)) return -1;
    }
    if (pending_->GetChar(end) == '-' && pending_->GetChar(end + 1) == '-') {
      consumed += end + 2;
      Consume(end + 2);
      return int64_t(consumed);
    }
    uint32_t lineEnd = 0;
    if (!FindReading("\r\n", end, consumed, remaining, limits_.maxHeaderBytes, &lineEnd) ||
        lineEnd - end > limits_.maxHeaderBytes) {
      return -1;
    }
    uint32_t headersEnd = 0;
    if (!FindReading("\r\n\r\n", lineEnd, consumed, remaining, limits_.maxHeaderBytes + 4,
                     &headersEnd) ||
        headersEnd - lineEnd > limits_.maxHeaderBytes + 2) {
      return -1;
    }
    const ZUVString headerText =
        headersEnd > lineEnd + 2 ? pending_->Substring(lineEnd + 2, headersEnd - lineEnd - 2) : ZUVString();
    consumed += headersEnd + 4;
    Consume(headersEnd + 4);
    if (++partsSeen_ > limits_.maxParts) return -1;
    const uint64_t partRemaining = consumed < remaining ? remaining - consumed : 0;
    const int64_t part = ParsePart(partRemaining, delimiter, headerText, partNumber, depth);
    if (part < 0) return -1;
    consumed += uint64_t(part);
    ++partNumber;
  }
  return int64_t(consumed);
}

int64_t MultipartParser::ParsePart(uint64_t remaining, const ZUVString& delimiter,
                                   const ZUVString& headerText, uint32_t partNumber, uint32_t depth) {
  const PartHeaders headers = ParseHeaders(headerText);
  if (headers.contentType.StartsWith("multipart/", true)) {
    if (depth >= limits_.maxDepth) return -1;
    return ParseLevel(remaining, headers.boundary, depth + 1);
  }
  // Once the fields are full nothing more is kept: a file stored now could
  // never be named to the page.
  const bool canAppend = HasFieldRoom();
  const bool uploads = !settings_.folder.IsEmpty();
  const bool hasFile = !headers.fileName.IsEmpty();
  if (headers.disposition.EqualsIgnoreCase("form-data")) {
    if (canAppend && !hasFile && !headers.name.IsEmpty()) {
      return ReadTextValue(remaining, delimiter, headers.name);
    }
    if (canAppend && hasFile && uploads) return StoreUpload(remaining, delimiter, headers);
  } else if (headers.disposition.EqualsIgnoreCase("attachment")) {
    if (canAppend && hasFile && uploads) return StoreUpload(remaining, delimiter, headers);
  } else if (canAppend) {
    ZUVString name = headers.name;
    if (name.IsEmpty()) {
      name = ZUVString(kUnnamedPartPrefix) + ZUVString::FromUnsigned(partNumber);
    }
    return ReadTextValue(remaining, delimiter, name);
  }
  // A part that is not stored is passed over as it streams.
  return PassContent(remaining, delimiter, -1, 0);
}

int64_t MultipartParser::ReadTextValue(uint64_t remaining, const ZUVString& delimiter,
                                       const ZUVString& name) {
  const uint64_t maxSpan = uint64_t(limits_.maxTextValueBytes) + 2 + delimiter.GetLength();
  uint32_t found = 0;
  if (!FindReading(delimiter, 0, 0, remaining, maxSpan, &found)) return -1;
  const uint32_t length = found >= 2 ? found - 2 : found;
  if (length > limits_.maxTextValueBytes) return -1;
  FormField field{name, pending_->Substring(0, length)};
  Consume(length);
  Append(field);
  return length;
}

bool MultipartParser::AcceptsFileName(const ZUVString& fileName) const {
  for (const ZUVString& text : settings_.patterns) {
    Pattern pattern;
    if (pattern.Compile(text) != 0) continue;
    if (pattern.Search(fileName)) return true;
  }
  return false;
}

int64_t MultipartParser::StoreUpload(uint64_t remaining, const ZUVString& delimiter,
                                     const PartHeaders& headers) {
  const ZUVString& clientName = headers.fileName;
  // Uploads land inside the web root: whatever the patterns accept, a file
  // the server would run as a page or an action is never stored.
  if (IsProcessedName(clientName)) {
    if (settings_.refusedPageName) settings_.refusedPageName(clientName);
    return PassContent(remaining, delimiter, -1, 0);
  }
  if (!IsStorableFileName(clientName) || !AcceptsFileName(clientName)) {
    return PassContent(remaining, delimiter, -1, 0);
  }
  const uint64_t sizeLimit = uint64_t(settings_.sizeLimitKilobytes) * 1024;
  Descriptor folder(OpenUploadFolder(settings_.folder));
  if (folder.get() < 0) return PassContent(remaining, delimiter, -1, 0);
  ZUVString stored;
  // A numbered variant may not become a page name either (report1.txt in a
  // folder whose default page it is).
  Descriptor file(CreateUniqueFile(
      folder.get(), clientName, [this](const ZUVString& name) { return IsProcessedName(name); }, &stored));
  if (file.get() < 0) return PassContent(remaining, delimiter, -1, 0);
  const int64_t consumed = PassContent(remaining, delimiter, file.get(), sizeLimit);
  file.Close();
  if (consumed < 0) return -1;  // the partly written file stays
  if (sizeLimit != 0 && uint64_t(consumed) > sizeLimit) {
    unlinkat(folder.get(), stored.GetCString(), 0);
    return consumed;
  }
  Append(FormField{headers.name, stored});
  if (!stored.Equals(clientName)) {
    Append(FormField{headers.name + kOriginalNameSuffix, clientName});
  }
  return consumed;
}

int64_t MultipartParser::PassContent(uint64_t remaining, const ZUVString& delimiter, int file,
                                     uint64_t sizeLimit) {
  // Held back when no delimiter is pending: the "\r\n" and all but the last
  // byte of a delimiter that may be arriving.
  const uint32_t holdBack = delimiter.GetLength() + 1;
  uint64_t consumed = 0;
  for (;;) {
    uint32_t found = 0;
    const bool ended = pending_->Find(delimiter, 0, kToEnd, 0, &found);
    uint32_t chunk;
    if (ended) {
      chunk = found >= 2 ? found - 2 : found;
    } else {
      const uint32_t length = pending_->GetLength();
      chunk = length > holdBack ? length - holdBack : 0;
    }
    const bool write = file >= 0 && (sizeLimit == 0 || consumed < sizeLimit);
    if (write && !WriteAll(file, pending_->GetCString(), chunk)) return -1;
    consumed += chunk;
    Consume(chunk);
    if (ended) return int64_t(consumed);
    if (!ReadMore(consumed, remaining)) return -1;
  }
}

}  // namespace zuv
