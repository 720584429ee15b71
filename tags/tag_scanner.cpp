#include "tags/tag_scanner.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tags/closing_tag_matcher.h"
#include "tags/token_layouts.h"

namespace zuv {

namespace {

// The scanner's states, named after what has been read.
enum State : uint8_t {
  kStart,           // start of a token
  kAngle,            // <
  kAngleZ,           // <z
  kAngleZu,          // <zu
  kAngleZuv,         // <zuv
  kName,            // inside a tag name
  kSlash,           // </
  kSlashZ,          // </z
  kSlashZu,         // </zu
  kSlashZuv,        // </zuv
  kText,            // plain text
  kAfterSpace,      // inside a tag after whitespace
  kAfterWord,       // after whitespace following a word
  kAfterEquals,     // after "="
  kQuoted,          // inside a double-quoted value
};

inline bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

inline bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Inside a tag most bytes leave the state as it is; these classes name the
// bytes that do, so the others are passed over in a tight loop.
constexpr uint8_t kSpaceClass = 1;
constexpr uint8_t kCloseClass = 2;   // >
constexpr uint8_t kEqualsClass = 4;  // =
constexpr uint8_t kQuoteClass = 8;   // "

struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    of[uint8_t('\t')] = of[uint8_t('\n')] = of[uint8_t('\r')] = of[uint8_t(' ')] = kSpaceClass;
    of[uint8_t('>')] = kCloseClass;
    of[uint8_t('=')] = kEqualsClass;
    of[uint8_t('"')] = kQuoteClass;
  }
};
constexpr ByteClasses kByteClasses;

// The next "<" from p on, or null. Text runs between tags are mostly short:
// up to four times sixteen bytes are looked at in one compare each (SSE2,
// always on x86-64) before memchr is called for the rest.
inline const char* FindLess(const char* p, const char* end) {
#if defined(__SSE2__)
  for (int blocks = 0; blocks < 4 && end - p >= 16; ++blocks) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))));
    if (hits != 0) return p + __builtin_ctz(hits);
    p += 16;
  }
#endif
  return static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
}

// The first byte from p on whose class is in stops, or end. Sixteen bytes
// are looked at in one step (SSE2); whitespace is found among the bytes up
// to " " and told apart by its class.
template <uint8_t stops>
inline const char* SkipToStop(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_setzero_si128();
    if (stops & kSpaceClass) hits = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(' ')), bytes);
    if (stops & kCloseClass) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')));
    if (stops & kEqualsClass) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('=')));
    if (stops & kQuoteClass) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
    for (uint32_t mask = uint32_t(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      const char* hit = p + __builtin_ctz(mask);
      if ((stops & kSpaceClass) == 0 || (kByteClasses.of[uint8_t(*hit)] & stops) != 0) return hit;
    }
    p += 16;
  }
#endif
  while (p < end && (kByteClasses.of[uint8_t(*p)] & stops) == 0) ++p;
  return p;
}

// Runs the states inside a tag (after the start of its name) from *state up
// to the byte after the tag's ">", answered with *state kStart, or up to the
// end of the bytes. The bytes that leave a state as it is are passed over in
// a tight loop.
inline const char* InsideTag(const char* p, const char* end, State* state) {
  State s = *state;
  while (p < end) {
    switch (s) {
      case kName:
        p = SkipToStop<kSpaceClass | kCloseClass>(p, end);
        if (p == end) break;
        if (*p++ == '>') {
          *state = kStart;
          return p;
        }
        s = kAfterSpace;
        break;
      case kAfterSpace: {
        p = SkipToStop<kSpaceClass | kCloseClass | kEqualsClass>(p, end);
        if (p == end) break;
        const char c = *p++;
        if (c == '>') {
          *state = kStart;
          return p;
        }
        s = c == '=' ? kAfterEquals : kAfterWord;
        break;
      }
      case kAfterWord:
        p = SkipToStop<kCloseClass | kEqualsClass>(p, end);
        if (p == end) break;
        if (*p++ == '>') {
          *state = kStart;
          return p;
        }
        s = kAfterEquals;
        break;
      case kAfterEquals:
        s = *p++ == '"' ? kQuoted : kAfterSpace;
        break;
      default:  // kQuoted: ">" does not end the tag here
        p = SkipToStop<kQuoteClass>(p, end);
        if (p == end) break;
        ++p;
        s = kAfterSpace;
        break;
    }
  }
  *state = s;
  return p;
}

// Letter case ignored, for the letters of "zuv" only.
inline bool IsLetter(char c, char lower) { return (c | 0x20) == lower; }

// Passes over the letters of "zuv" after "<" or "</" (letters of them read
// already) as the states do: answers the byte after the first other byte,
// where the name goes on, or the byte after a ">" that comes first
// (*closed); null when the bytes end first. Three letters and then an
// alphanumeric byte make *kind zuvKind.
inline const char* AfterZuvLetters(const char* q, const char* end, uint32_t letters, uint8_t zuvKind,
                                   uint8_t* kind, bool* closed) {
  for (;; ++letters) {
    if (q == end) return nullptr;
    const char c = *q++;
    if (c == '>') {
      *closed = true;
      return q;
    }
    if (letters == 3) {
      if (IsAlphanumeric(c)) *kind = zuvKind;
      return q;
    }
    if (!IsLetter(c, "zuv"[letters])) return q;
  }
}

// The rest of a tag from inside its name: answers the byte after the ">"
// that ends it, or null when the bytes end first. After the name ">" ends
// the tag except inside a value quoted right after "="; the byte after any
// "=" belongs to the value.
inline const char* AfterName(const char* q, const char* end) {
  q = SkipToStop<kSpaceClass | kCloseClass>(q, end);
  if (q == end) return nullptr;
  if (*q++ == '>') return q;
  for (;;) {
    q = SkipToStop<kCloseClass | kEqualsClass>(q, end);
    if (q == end) return nullptr;
    if (*q++ == '>') return q;
    if (q == end) return nullptr;
    if (*q++ != '"') continue;
    q = SkipToStop<kQuoteClass>(q, end);
    if (q == end) return nullptr;
    ++q;
  }
}

// The token that starts with the "<" at p, read whole when it ends before
// end, as the states would read it: answers the byte after the tag's ">"
// and sets *kind; null when the bytes end first. *kind kPlainTextToken,
// answered with p + 2: "<" and the byte after it are plain text, which runs
// on from there.
inline const char* WholeTag(const char* p, const char* end, uint8_t* kind) {
  if (end - p < 2) return nullptr;
  const char first = p[1];
  const char* q;
  bool closed = false;
  if (first == '/') {
    *kind = kClosingTagToken;
    q = AfterZuvLetters(p + 2, end, 0, kZuvClosingTagToken, kind, &closed);
  } else if (IsLetter(first, 'z')) {
    *kind = kPlainTagToken;
    q = AfterZuvLetters(p + 2, end, 1, kZuvTagToken, kind, &closed);
  } else if (IsAlphanumeric(first)) {
    *kind = kPlainTagToken;
    q = p + 2;
  } else {
    *kind = kPlainTextToken;
    return p + 2;
  }
  if (q == nullptr || closed) return q;
  return AfterName(q, end);
}

inline bool IsInsideTag(State state) { return state == kName || state >= kAfterSpace; }

// Adds the bytes, which follow the text's own bytes in the source, to a
// token's text: a fresh text becomes a slice of them, a slice that they
// continue grows, and only a text that already left its slice (a token that
// runs on into another chunk) is copied into, with doubling growth.
void AppendCopy(TokenText* text, const char* bytes, uint32_t length);

inline void AppendSpan(TokenText* text, const char* bytes, uint32_t length) {
  if (length == 0) return;
  if (text->IsSlice()) {
    if (text->IsEmpty()) {
      text->SetSlice(bytes, length);
      return;
    }
    if (text->GetData() + text->GetLength() == bytes) {
      text->ExtendSlice(length);
      return;
    }
  }
  AppendCopy(text, bytes, length);
}

// The slow path: a token that continues in another chunk.
void AppendCopy(TokenText* text, const char* bytes, uint32_t length) {
  ZUVString* owned = text->Mutable();
  uint32_t needed = owned->GetLength() + length;
  if (needed >= owned->GetCapacity()) owned->Reserve(std::max(needed, owned->GetCapacity() * 2));
  owned->Append(TextPiece(bytes, length));
}

// The texts of the tokens from first up to (not including) stop, whose
// lengths add up to total, written into *joined (its content replaced).
void JoinTextsInto(Token* first, Token* stop, uint64_t total, ZUVString* into) {
  ZUVString& joined = *into;
  if (total == 0) {
    joined.Clear();
    return;
  }
  if (total > uint64_t(INT32_MAX)) {  // beyond a direct write; Append throws if too long
    joined.Clear();
    for (Token* t = first; t != stop; t = t->next) joined.Append(t->text.View());
    return;
  }
  // Unchanged neighbours are usually one run of the scanned bytes: each run
  // is copied at once.
  char* out = joined.BeginDirectWrite(uint32_t(total));
  const char* run = nullptr;
  size_t runLength = 0;
  for (Token* t = first; t != stop; t = t->next) {
    const TextPiece piece = t->text.View();
    if (piece.empty()) continue;
    if (run != nullptr && run + runLength == piece.data()) {
      runLength += piece.size();
      continue;
    }
    if (runLength > 0) std::memcpy(out, run, runLength);
    out += runLength;
    run = piece.data();
    runLength = piece.size();
  }
  if (runLength > 0) std::memcpy(out, run, runLength);
  joined.EndDirectWrite(int32_t(total));
}

ZUVString JoinedTexts(Token* first, Token* stop, uint64_t total) {
  ZUVString joined;
  JoinTextsInto(first, stop, total, &joined);
  return joined;
}

// The room a thread keeps for the output of its pages, for a page of total
// bytes; null for pages below 4 KiB (their own text costs little) or above
// 64 KiB (not kept). The text answered for a page shares the room: the next
// page writes into it again once that text is gone, and gets new room while
// it is still held.
ZUVString* PageOutputRoom(uint64_t total) {
  constexpr uint64_t kSmallest = 4 * 1024;
  constexpr uint64_t kLargest = 64 * 1024;
  if (total < kSmallest || total > kLargest) return nullptr;
  thread_local ZUVString room;
  if (!room.IsUnshared()) room.Clear();
  return &room;
}

}  // namespace

struct TagScanner::Scan {
  explicit Scan(bool matchPlainClosingTags) : matcher(matchPlainClosingTags) {}
  State state = kStart;
  ClosingTagMatcher matcher;
};

TagScanner::TagScanner(bool matchPlainClosingTags)
    : ownPool_(std::make_unique<TokenPool>()),
      pool_(ownPool_.get()),
      matchPlainClosingTags_(matchPlainClosingTags) {}

TagScanner::TagScanner(bool matchPlainClosingTags, TokenPool* pool)
    : pool_(pool), matchPlainClosingTags_(matchPlainClosingTags) {}

TagScanner::~TagScanner() { ClearTokens(); }

inline Token* TagScanner::AppendToken(uint8_t kind) {
  Token* token = pool_->New(kind);
  token->previous = last_;
  if (last_ != nullptr) {
    last_->next = token;
  } else {
    first_ = token;
  }
  last_ = token;
  return token;
}

inline Token* TagScanner::AppendToken(uint8_t kind, const char* bytes, uint32_t length) {
  Token* token = AppendToken(kind);
  token->text.SetSlice(bytes, length);
  return token;
}

inline void TagScanner::AppendText(const char* bytes, uint32_t length) {
  if (plainTagsAsText_ && last_ != nullptr && last_->kind == kPlainTextToken && last_->text.IsSlice() &&
      last_->text.GetData() + last_->text.GetLength() == bytes) {
    last_->text.ExtendSlice(length);
    return;
  }
  AppendToken(kPlainTextToken, bytes, length);
}

void TagScanner::Unlink(Token* token) {
  if (token->previous != nullptr) {
    token->previous->next = token->next;
  } else {
    first_ = token->next;
  }
  if (token->next != nullptr) {
    token->next->previous = token->previous;
  } else {
    last_ = token->previous;
  }
  token->next = token->previous = nullptr;
}

void TagScanner::ScanSource(CharacterSource* source) {
  Scan scan(matchPlainClosingTags_);
  scan.matcher.AddExistingTokens(first_);
  for (;;) {
    uint32_t length = 0;
    const char* run = source->PeekRun(&length);
    if (length > 0) {
      // The source may reuse its buffer: the tokens slice the copy.
      const char* kept = bytes_.Copy(run, length);
      source->Consume(length);
      ScanRun(kept, length, &scan);
      continue;
    }
    char c;
    if (!source->GetChar(&c)) break;
    ScanRun(bytes_.Copy(&c, 1), 1, &scan);
  }
}

void TagScanner::ScanText(const ZUVString& text) {
  const uint32_t length = uint32_t(strnlen(text.GetCString(), text.GetLength()));
  if (length == 0) return;
  ScanBytes(bytes_.Keep(text), length);
}

namespace {

// True when the "<" at p (before end) starts "<zuv" or "</zuv", letter case
// ignored.
inline bool OpensZuvName(const char* p, const char* end) {
  const char* name = p + 1 < end && p[1] == '/' ? p + 2 : p + 1;
  return end - name >= 3 && IsLetter(name[0], 'z') && IsLetter(name[1], 'u') && IsLetter(name[2], 'v');
}

// The text of [p, end) holds no NUL, no "{" and no zuv name after "<" or
// "</": a byte at a time (for the last bytes of a long text).
bool PlainBytes(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == '\0' || *p == '{' || (*p == '<' && OpensZuvName(p, end))) return false;
  }
  return true;
}

#if defined(__x86_64__)
// The same, thirty-two positions at a time with the two bytes after each at
// hand; only a "<" followed by "z", or by "/" and "z" (letter case ignored),
// is looked at further.
__attribute__((target("avx2"))) bool PlainBytesWide(const char* p, const char* end) {
  const __m256i nul = _mm256_setzero_si256();
  const __m256i brace = _mm256_set1_epi8('{');
  const __m256i less = _mm256_set1_epi8('<');
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i lowerZ = _mm256_set1_epi8('z');
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  for (; end - p >= 34; p += 32) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i stops = _mm256_or_si256(_mm256_cmpeq_epi8(at, nul), _mm256_cmpeq_epi8(at, brace));
    const __m256i zNext = _mm256_cmpeq_epi8(_mm256_or_si256(next, caseBit), lowerZ);
    const __m256i closing =
        _mm256_and_si256(_mm256_cmpeq_epi8(next, slash), _mm256_cmpeq_epi8(_mm256_or_si256(after, caseBit), lowerZ));
    const __m256i candidates = _mm256_and_si256(_mm256_cmpeq_epi8(at, less), _mm256_or_si256(zNext, closing));
    if (!_mm256_testz_si256(_mm256_or_si256(stops, candidates), _mm256_or_si256(stops, candidates))) {
      if (_mm256_movemask_epi8(stops) != 0) return false;
      for (uint32_t hits = uint32_t(_mm256_movemask_epi8(candidates)); hits != 0; hits &= hits - 1) {
        if (OpensZuvName(p + __builtin_ctz(hits), end)) return false;
      }
    }
  }
  return PlainBytes(p, end);
}

bool HaveAvx2() {
  __builtin_cpu_init();  // a library's initializer may run before libgcc's
  return __builtin_cpu_supports("avx2");
}

const bool kHaveAvx2 = HaveAvx2();
#else
constexpr bool kHaveAvx2 = false;
bool PlainBytesWide(const char* p, const char* end) { return PlainBytes(p, end); }
#endif

}  // namespace

bool TagScanner::ScansAsPlainText(TextPiece text) const {
  if (text.empty()) return true;
  const char* p = text.data();
  const char* end = p + text.size();
  if (!plainTagsAsText_) {
    return std::memchr(p, '\0', text.size()) == nullptr && std::memchr(p, '<', text.size()) == nullptr;
  }
  if (kHaveAvx2 && text.size() >= 64) return PlainBytesWide(p, end);
  // Short texts, and processors without AVX2: from "<" to "<".
  if (std::memchr(p, '\0', text.size()) != nullptr || std::memchr(p, '{', text.size()) != nullptr) return false;
  while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
    if (OpensZuvName(p, end)) return false;
    ++p;
  }
  return true;
}

void TagScanner::ScanKeptText(const ZUVString& text, uint32_t length) {
  if (length == 0) return;
  const char* bytes = bytes_.Keep(text);
  if (first_ != nullptr || length > TokenLayouts::kTextLimit) {
    ScanBytes(bytes, length);
    return;
  }
  TokenLayouts& layouts = TokenLayouts::OfThread();
  const TokenLayouts::Layout* layout = layouts.Find(text, length, Settings());
  if (layout == nullptr) {
    ScanBytes(bytes, length);
    layouts.Keep(text, length, Settings(), first_, containsZuvTags_);
    return;
  }
  // The tokens first, then their matches, by index.
  thread_local std::vector<Token*> made;
  made.clear();
  for (const TokenLayouts::Shape& shape : layout->shapes) {
    made.push_back(AppendToken(shape.kind, bytes + shape.offset, shape.length));
  }
  for (size_t i = 0; i < made.size(); ++i) {
    const uint32_t match = layout->shapes[i].match;
    if (match != TokenLayouts::kNoMatch) made[i]->match = made[match];
  }
  if (layout->containsZuvTags) containsZuvTags_ = true;
}

void TagScanner::ScanBytes(const char* bytes, uint32_t length) {
  Scan scan(matchPlainClosingTags_);
  scan.matcher.AddExistingTokens(first_);
  ScanRun(bytes, length, &scan);
}

// Scans a piece of the source: whole tokens at once while they end inside
// it, and by the states a token that the piece ends inside (or that started
// in the piece before), until it is finished.
void TagScanner::ScanRun(const char* bytes, uint32_t length, Scan* scan) {
  const char* p = bytes;
  const char* end = bytes + length;
  while (p < end) {
    if (scan->state == kStart) {
      p = ScanWholeTokens(p, end, scan);
      if (p == end) break;
    }
    p = ScanByStates(p, end, scan);
  }
}

// From the start of a token: each token that ends before end is appended
// whole, as a slice of the bytes; a text that reaches end is appended as it
// stands, to go on in the next piece. Answers end, or the "<" of a tag that
// the bytes end inside, which is left to the states.
const char* TagScanner::ScanWholeTokens(const char* p, const char* end, Scan* scan) {
  while (p < end) {
    const char* tokenEnd;
    uint8_t kind = kPlainTextToken;
    if (*p == '<') {
      tokenEnd = WholeTag(p, end, &kind);
      if (tokenEnd == nullptr) return p;
      if (plainTagsAsText_ && (kind == kPlainTagToken || kind == kClosingTagToken) &&
          std::memchr(p, '{', size_t(tokenEnd - p)) == nullptr) {
        kind = kPlainTextToken;
      }
    } else {
      tokenEnd = p + 1;
    }
    if (kind == kPlainTextToken) {
      tokenEnd = FindLess(tokenEnd, end);
      if (tokenEnd == nullptr) {
        AppendText(p, uint32_t(end - p));
        scan->state = kText;
        return end;
      }
      AppendText(p, uint32_t(tokenEnd - p));
    } else {
      Token* tag = AppendToken(kind, p, uint32_t(tokenEnd - p));
      if (kind == kZuvTagToken) containsZuvTags_ = true;
      scan->matcher.TagCompleted(tag);
    }
    p = tokenEnd;
  }
  return p;
}

// Runs the states from scan->state over the bytes until the token being
// built is finished (the state is back at kStart) or the bytes end; answers
// where it stopped. Bytes are added to the token in spans, not one at a
// time; plain text is skipped up to the next "<", and the inside of a tag up
// to the bytes that change the state.
const char* TagScanner::ScanByStates(const char* p, const char* end, Scan* scan) {
  const char* span = p;  // first byte not yet appended to last_
  State state = scan->state;

  auto complete = [&]() {
    AppendSpan(&last_->text, span, uint32_t(p - span));
    span = p;
    scan->matcher.TagCompleted(last_);
    state = kStart;
  };

  if (state == kStart) {  // *p is "<" and starts a new token
    AppendToken(kPlainTagToken);
    ++p;
    state = kAngle;
  }
  while (p < end && state != kStart) {
    if (state == kText) {
      const char* less = FindLess(p, end);
      if (less == nullptr) {
        p = end;
        break;
      }
      p = less;
      AppendSpan(&last_->text, span, uint32_t(p - span));
      span = p;
      state = kStart;
      break;
    }
    if (IsInsideTag(state)) {
      p = InsideTag(p, end, &state);
      if (state == kStart) complete();
      continue;
    }
    const char c = *p++;
    switch (state) {
      case kAngle:
        if (c == '/') {
          last_->kind = kClosingTagToken;
          state = kSlash;
        } else if (c == 'z' || c == 'Z') {
          state = kAngleZ;
        } else if (IsAlphanumeric(c)) {
          state = kName;
        } else {  // whitespace and everything else: "<" was plain text
          last_->kind = kPlainTextToken;
          state = kText;
        }
        break;
      // A ">" right after a partial "zuv" prefix ends the tag as it would
      // after any other name: "<z>" or "</zu>" must not run on and swallow
      // the tags that follow.
      case kAngleZ:
        if (c == '>') complete(); else state = (c == 'u' || c == 'U') ? kAngleZu : kName;
        break;
      case kAngleZu:
        if (c == '>') complete(); else state = (c == 'v' || c == 'V') ? kAngleZuv : kName;
        break;
      case kAngleZuv:
        if (c == '>') {
          complete();
        } else {
          if (IsAlphanumeric(c)) {
            last_->kind = kZuvTagToken;
            containsZuvTags_ = true;
          }
          state = kName;
        }
        break;
      case kSlash:
        if (c == '>') complete(); else state = (c == 'z' || c == 'Z') ? kSlashZ : kName;
        break;
      case kSlashZ:
        if (c == '>') complete(); else state = (c == 'u' || c == 'U') ? kSlashZu : kName;
        break;
      case kSlashZu:
        if (c == '>') complete(); else state = (c == 'v' || c == 'V') ? kSlashZuv : kName;
        break;
      case kSlashZuv:
        if (c == '>') {
          complete();
        } else {
          if (IsAlphanumeric(c)) last_->kind = kZuvClosingTagToken;
          state = kName;
        }
        break;
      case kStart:
      case kText:
      case kName:
      case kAfterSpace:
      case kAfterWord:
      case kAfterEquals:
      case kQuoted:
        break;  // handled above
    }
  }
  if (state != kStart) AppendSpan(&last_->text, span, uint32_t(p - span));
  scan->state = state;
  return p;
}

void TagScanner::JoinTokens(Token* first, Token* last) {
  if (first == last) return;
  // Slices that follow each other in the scanned bytes join into one slice
  // without a copy; otherwise the texts are copied into one text.
  const uint32_t firstLength = first->text.GetLength();
  uint64_t total = firstLength;
  bool contiguous = first->text.IsSlice();
  for (Token* t = first->next;; t = t->next) {
    const uint32_t length = t->text.GetLength();
    if (contiguous && length > 0 &&
        (!t->text.IsSlice() || t->text.GetData() != first->text.GetData() + total)) {
      contiguous = false;
    }
    total += length;
    if (t == last) break;
  }
  Token* stop = last->next;
  if (contiguous) {
    first->text.ExtendSlice(uint32_t(total - firstLength));
  } else {
    first->text = JoinedTexts(first, stop, total);
  }

  // Links between removed tokens and tokens that stay are cut, except that a
  // pair joined into first leaves first matched with itself.
  Token* firstMatch = first->match;
  bool firstMatchRemoved = false;
  for (Token* t = first->next; t != stop;) {
    Token* next = t->next;
    if (t == firstMatch) firstMatchRemoved = true;
    if (t->match != nullptr && t->match != t) t->match->match = nullptr;
    Unlink(t);
    pool_->Delete(t);
    t = next;
  }
  if (firstMatchRemoved) first->match = first;
}

Token* TagScanner::RescanToken(Token* token, Token** listEnd) {
  const TextPiece text = token->text.View();
  const void* nul = std::memchr(text.data(), 0, text.size());
  const uint32_t length = nul == nullptr ? text.size() : uint32_t(static_cast<const char*>(nul) - text.data());
  if (length > 0) {
    TagScanner inner(matchPlainClosingTags_, pool_);
    inner.plainTagsAsText_ = plainTagsAsText_;
    // The new tokens slice the text where it stands: a slice is kept by this
    // scanner already, an owned text is kept from now on.
    inner.ScanBytes(token->text.IsSlice() ? text.data() : bytes_.Keep(token->text.Get()), length);
    bytes_.TakeFrom(&inner.bytes_);  // nothing, unless the inner scan copied
    if (inner.first_ != nullptr) {
      Token* newFirst = inner.first_;
      Token* newLast = inner.last_;
      inner.first_ = inner.last_ = nullptr;
      newFirst->previous = token->previous;
      newLast->next = token->next;
      if (token->previous != nullptr) {
        token->previous->next = newFirst;
      } else {
        first_ = newFirst;
      }
      if (token->next != nullptr) {
        token->next->previous = newLast;
      } else {
        last_ = newLast;
      }
      if (listEnd != nullptr && *listEnd == token) *listEnd = newLast;
      if (inner.containsZuvTags_) containsZuvTags_ = true;
      if (token->match != nullptr && token->match != token) token->match->match = nullptr;
      pool_->Delete(token);
      return newFirst;
    }
  }
  token->text.Clear();
  token->kind = kFinishedToken;
  return token;
}

ZUVString TagScanner::ConcatenateTokens() {
  ZUVString result;
  if (first_ != nullptr && first_ == last_ && !first_->text.IsSlice()) {
    result = first_->text.Get();  // shares the representation
  } else {
    uint64_t total = 0;
    for (Token* t = first_; t != nullptr; t = t->next) total += t->text.GetLength();
    if (ZUVString* room = PageOutputRoom(total)) {
      JoinTextsInto(first_, nullptr, total, room);
      result = *room;
    } else {
      result = JoinedTexts(first_, nullptr, total);
    }
  }
  ClearTokens();
  return result;
}

void TagScanner::ClearTokens() {
  Token* t = first_;
  if (ownPool_ != nullptr) {
    // Every token of the pool is in this list (a rescan's tokens are spliced
    // in): destroy them and take the whole pool back at once.
    while (t != nullptr) {
      Token* next = t->next;
      t->~Token();
      t = next;
    }
    pool_->Reset();
  } else {
    while (t != nullptr) {
      Token* next = t->next;
      pool_->Delete(t);
      t = next;
    }
  }
  first_ = last_ = nullptr;
  containsZuvTags_ = false;
  bytes_.Clear();
}

}  // namespace zuv
