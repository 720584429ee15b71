// ZUVString: the byte string used everywhere. A value type over a shared,
// reference-counted representation (atomic counts, copy on write), so copies
// are cheap and texts are passed by value. Bytes are characters; letter case
// is known only for the 26 ASCII letters. Growth is in 32-byte steps: callers
// that append many pieces Reserve first. A text object is used by one thread
// at a time; representations may be shared across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/result_code.h"
#include "core/text_piece.h"

namespace zuv {

// Positions and lengths are unsigned 32-bit; kToEnd as a range or length
// reaches to the end of the text.
constexpr uint32_t kToEnd = 0xFFFFFFFFu;

// Options of Find and ReplaceAll.
constexpr uint32_t kIgnoreCase = 1;
constexpr uint32_t kBackwards = 2;
constexpr uint32_t kRescanReplacement = 4;  // ReplaceAll only

// The whitespace set used for trimming throughout the system.
constexpr const char* kWhitespace = " \t\r\n";

// ASCII-only case maps; bytes 128-255 map to themselves.
extern const uint8_t kUpperCaseMap[256];
extern const uint8_t kLowerCaseMap[256];

class ZUVString {
 public:
  ZUVString() : rep_(kEmptyRep) {}  // the shared empty text
  ZUVString(const char* text);
  ZUVString(const char* bytes, uint32_t length);
  explicit ZUVString(char c);
  explicit ZUVString(bool value);  // "yes" or "no"
  explicit ZUVString(TextPiece piece);
  ZUVString(const ZUVString& other);  // shares the representation
  ZUVString(ZUVString&& other) noexcept;
  ZUVString& operator=(const ZUVString& other);
  ZUVString& operator=(ZUVString&& other) noexcept;
  ~ZUVString() {
    if (rep_ != kEmptyRep) UnrefShared(rep_);
  }

  void Assign(TextPiece content);
  void Clear();  // become the shared empty text

  uint32_t GetLength() const { return rep_->length; }
  bool IsEmpty() const { return GetLength() == 0; }
  uint32_t GetCapacity() const { return rep_->capacity; }
  // True when no other text shares this one's bytes: writing to them then
  // copies nothing.
  bool IsUnshared() const;
  // Zero-terminated content, valid until the text changes.
  const char* GetCString() const { return rep_->data; }
  // REQUIRES: index < GetLength().
  char GetChar(uint32_t index) const { return rep_->data[index]; }
  void SetChar(uint32_t index, char c);
  // New bytes are unspecified; the text stays zero-terminated.
  void SetLength(uint32_t length);
  void Reserve(uint32_t capacity);

  // Null if a direct write is already open; else sets the length to size and
  // answers the writable buffer until EndDirectWrite.
  char* BeginDirectWrite(uint32_t size);
  // Only while a direct write is open; length -1 means up to the first 0 byte.
  void EndDirectWrite(int32_t length);

  // Copies at most size - 1 bytes and a terminating 0; answers the count
  // copied. A null buffer copies nothing and answers 0.
  uint32_t CopyTo(char* buffer, uint32_t size) const;

  void Append(TextPiece content);
  void Insert(TextPiece content, uint32_t position);  // beyond the end appends
  void Prepend(TextPiece content);
  ZUVString& operator+=(TextPiece content) { Append(content); return *this; }

  // Horspool search inside the window [start, start + range) (forward) or the
  // range bytes ending at start (kBackwards). See the options above.
  bool Find(TextPiece needle, uint32_t start, uint32_t range, uint32_t options,
            uint32_t* position) const;
  // Convenience: forward search of the whole text from start.
  bool Find(TextPiece needle, uint32_t* position, uint32_t start = 0) const {
    return Find(needle, start, kToEnd, 0, position);
  }
  // An empty needle, or one longer than the text, answers false.
  bool StartsWith(TextPiece needle, bool ignoreCase = false) const;
  bool EndsWith(TextPiece needle, bool ignoreCase = false) const;
  // kLess, kEqual or kGreater; bytes compare as signed 8-bit values.
  // Two texts over the same bytes answer kEqual at once.
  FourCharCode Compare(TextPiece other, bool ignoreCase = false) const;
  // Byte-exact equality (letter case counts).
  bool Equals(TextPiece other) const;
  bool EqualsIgnoreCase(TextPiece other) const;
  // "true", "t", "yes", "y", "on" or "1", ignoring case.
  bool IsTrue() const;

  ZUVString Substring(uint32_t position, uint32_t length = kToEnd) const;
  void Remove(uint32_t position, uint32_t length = kToEnd);
  void Extract(uint32_t position, uint32_t length, ZUVString* out);
  // Answers the signed change of length.
  int32_t ReplaceRange(uint32_t position, uint32_t length, TextPiece content);
  // Answers the number of replacements.
  uint32_t ReplaceAll(TextPiece needle, TextPiece replacement, uint32_t options = 0);

  // Each answers the number of bytes removed.
  uint32_t Trim(const char* set = kWhitespace);
  uint32_t TrimLeading(const char* set = kWhitespace);
  uint32_t TrimTrailing(const char* set = kWhitespace);
  uint32_t TrimLeadingChar(char c, uint32_t maximum = kToEnd);
  uint32_t TrimTrailingChar(char c, uint32_t maximum = kToEnd);
  void RemoveFirst(uint32_t count);
  void RemoveLast(uint32_t count);

  ZUVString& ToUpper();
  ZUVString& ToUpper(uint32_t position, uint32_t length);
  ZUVString& ToLower();
  ZUVString& ToLower(uint32_t position, uint32_t length);
  void Reverse();

  // Digits "0-9A-Z"; radix 0 or above 36 gives the empty text.
  static ZUVString FromUnsigned(uint64_t value, uint32_t radix = 10, uint32_t minimumDigits = 1);
  static ZUVString FromSigned(int64_t value, uint32_t radix = 10, uint32_t minimumDigits = 1);
  // printf "%*.<decimals>f" with field width 4.
  static ZUVString FromReal(double value, uint32_t decimals);
  // Trimmed, signed, commas skipped in radix 10, 32-bit wrapping; radix > 36 answers 0.
  int32_t ToInteger(uint32_t radix = 10) const;
  // strtod of the leading number; 0 when there is none.
  double ToReal() const;

  std::string_view View() const { return {GetCString(), GetLength()}; }
  std::string ToStdString() const { return std::string(View()); }
  operator TextPiece() const { return TextPiece(GetCString(), GetLength()); }
  // True when both texts use one representation (for tests and fast paths).
  bool SharesRepresentationWith(const ZUVString& other) const { return rep_ == other.rep_; }

  // One representation: the storage, the content length, the number of
  // texts that refer to it, and whether a direct write is open. A
  // representation is made in one block with its first storage right behind
  // it; storage that grows later is a block of its own.
  struct Rep {
    char* data = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;
    std::atomic<uint32_t> references{1};
    bool directWrite = false;
  };
  // The representation every empty text shares; never counted or freed.
  static Rep* const kEmptyRep;

 private:
  // Drops one reference to a representation other than the empty one.
  static void UnrefShared(Rep* rep);
  void MakeUnique(uint32_t capacity);  // unshared, with at least capacity
  // Unshared, with room for a content of length bytes (32-byte growth);
  // keeps the first min(old length, keep) bytes. Answers the writable bytes.
  // The length field is left for the caller to set.
  char* Prepare(uint32_t length, uint32_t keep);
  // True when the piece points into this text's storage.
  bool Aliases(TextPiece piece) const;
  Rep* rep_;
};

bool operator==(const ZUVString& a, const ZUVString& b);
inline bool operator==(const ZUVString& a, const char* b) { return a.Equals(b); }
ZUVString operator+(const ZUVString& a, TextPiece b);
// Writes the bytes as they are (for logs and test failure messages).
std::ostream& operator<<(std::ostream& out, const ZUVString& text);

}  // namespace zuv
