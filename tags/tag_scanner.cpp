#include "tags/tag_scanner.h"

#include <algorithm>
#include <cstring>

#include "tags/closing_tag_matcher.h"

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

// Appends with doubling growth: a token's text may arrive in many pieces.
void AppendBytes(ZUVString* text, const char* bytes, uint32_t length) {
  if (length == 0) return;
  uint32_t needed = text->GetLength() + length;
  if (needed >= text->GetCapacity()) text->Reserve(std::max(needed, text->GetCapacity() * 2));
  text->Append(TextPiece(bytes, length));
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

Token* TagScanner::AppendToken(uint8_t kind) {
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
      ScanRun(run, length, &scan);
      source->Consume(length);
      continue;
    }
    char c;
    if (!source->GetChar(&c)) break;
    ScanRun(&c, 1, &scan);
  }
}

// Runs the state machine over a piece of the source. Bytes are appended to
// the current token in spans, not one at a time; plain text is skipped with
// memchr up to the next "<".
void TagScanner::ScanRun(const char* bytes, uint32_t length, Scan* scan) {
  const char* p = bytes;
  const char* end = bytes + length;
  const char* span = p;  // first byte not yet appended to last_
  State state = scan->state;

  auto complete = [&]() {
    AppendBytes(&last_->text, span, uint32_t(p - span));
    span = p;
    scan->matcher.TagCompleted(last_);
    state = kStart;
  };
  auto startTag = [&]() {  // *p is "<" and starts a new token
    if (last_ != nullptr) AppendBytes(&last_->text, span, uint32_t(p - span));
    AppendToken(kPlainTagToken);
    span = p++;
    state = kAngle;
  };

  while (p < end) {
    if (state == kText) {
      const char* less = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
      if (less == nullptr) {
        p = end;
        break;
      }
      p = less;
      startTag();
      continue;
    }
    if (state == kStart) {
      if (*p == '<') {
        startTag();
      } else {
        AppendToken(kPlainTextToken);
        span = p++;
        state = kText;
      }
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
      case kName:
        if (IsWhitespace(c)) {
          state = kAfterSpace;
        } else if (c == '>') {
          complete();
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
      case kAfterSpace:
        if (IsWhitespace(c)) {
          state = kAfterWord;
        } else if (c == '=') {
          state = kAfterEquals;
        } else if (c == '>') {
          complete();
        }
        break;
      case kAfterWord:
        if (c == '=') {
          state = kAfterEquals;
        } else if (c == '>') {
          complete();
        }
        break;
      case kAfterEquals:
        state = c == '"' ? kQuoted : kAfterSpace;
        break;
      case kQuoted:
        if (c == '"') state = kAfterSpace;
        break;
      case kStart:
      case kText:
        break;  // handled above
    }
  }
  if (last_ != nullptr && state != kStart) AppendBytes(&last_->text, span, uint32_t(p - span));
  scan->state = state;
}

void TagScanner::JoinTokens(Token* first, Token* last) {
  if (first == last) return;
  uint32_t total = first->text.GetLength();
  for (Token* t = first->next;; t = t->next) {
    total += t->text.GetLength();
    if (t == last) break;
  }
  first->text.Reserve(total);

  // Links between removed tokens and tokens that stay are cut, except that a
  // pair joined into first leaves first matched with itself.
  Token* firstMatch = first->match;
  bool firstMatchRemoved = false;
  Token* stop = last->next;
  for (Token* t = first->next; t != stop;) {
    Token* next = t->next;
    first->text.Append(t->text);
    if (t == firstMatch) firstMatchRemoved = true;
    if (t->match != nullptr && t->match != t) t->match->match = nullptr;
    Unlink(t);
    pool_->Delete(t);
    t = next;
  }
  if (firstMatchRemoved) first->match = first;
}

Token* TagScanner::RescanToken(Token* token, Token** listEnd) {
  if (!token->text.IsEmpty()) {
    TagScanner inner(matchPlainClosingTags_, pool_);
    StringCharacterSource source(token->text);
    inner.ScanSource(&source);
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
  if (first_ != nullptr && first_ == last_) {
    result = first_->text;  // shares the representation
  } else {
    uint32_t total = 0;
    for (Token* t = first_; t != nullptr; t = t->next) total += t->text.GetLength();
    result.Reserve(total);
    for (Token* t = first_; t != nullptr; t = t->next) result.Append(t->text);
  }
  ClearTokens();
  return result;
}

void TagScanner::ClearTokens() {
  Token* t = first_;
  while (t != nullptr) {
    Token* next = t->next;
    pool_->Delete(t);
    t = next;
  }
  first_ = last_ = nullptr;
  containsZuvTags_ = false;
}

}  // namespace zuv
