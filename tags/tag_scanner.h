// TagScanner: splits a page (or a tag's output) into a doubly linked list of
// tokens, plain text runs and whole tags, and pairs each zuv closing tag with
// its opening tag. The scanner owns its tokens and keeps the bytes it read
// alive for them: a token's text stays a slice of those bytes until it is
// changed. One scanner is used by one thread at a time (the request's thread).
#pragma once

#include <cstdint>
#include <memory>

#include "core/zuv_string.h"
#include "support/character_source.h"
#include "tags/scanned_bytes.h"
#include "tags/token.h"
#include "tags/token_pool.h"

namespace zuv {

class TagScanner {
 public:
  // matchPlainClosingTags: also pair plain HTML closing tags; the tag
  // processor constructs its scanners with false.
  explicit TagScanner(bool matchPlainClosingTags = false);
  ~TagScanner();

  TagScanner(const TagScanner&) = delete;
  TagScanner& operator=(const TagScanner&) = delete;

  // With true, a plain tag (not a zuv tag) without "{" in it becomes part of
  // the plain text around it: one text token instead of a tag between two
  // texts. For a reader to whom such a tag is text anyway (the tag
  // processor, unless it checks the syntax of plain tags). Set before the
  // first scan; rescans of this scanner's tokens follow it. The default is
  // false: every tag its own token.
  void SetPlainTagsAsText(bool on) { plainTagsAsText_ = on; }

  // True when the tokens of text, scanned with this scanner's settings, are
  // plain text to the tag processor's walk, so that a rescan would change
  // nothing it outputs: no NUL byte and no "<"; with plain tags as text, no
  // NUL, no "{" and no "<zuv" or "</zuv" (letter case ignored) either. A
  // false answer says nothing.
  bool ScansAsPlainText(TextPiece text) const;

  Token* GetFirstToken() const { return first_; }
  Token* GetLastToken() const { return last_; }
  // True once a zuv tag (kind 0x82) has been recognised in the list.
  bool ContainsZuvTags() const { return containsZuvTags_; }
  bool MatchesPlainClosingTags() const { return matchPlainClosingTags_; }

  // Reads every byte of source and appends its tokens to the list. A tag the
  // source ends inside stays in the list unfinished and unmatched.
  // The source's bytes are copied once, into chunks the scanner keeps.
  void ScanSource(CharacterSource* source);
  // The same for a text up to its first NUL byte, scanned in place: the
  // scanner keeps a reference to the text instead of a copy.
  void ScanText(const ZUVString& text);
  // The first length bytes of text (NUL bytes included), scanned in place
  // like ScanText. Into an empty list, a text this thread scanned so before
  // with the same settings gets its tokens from what that scan found (see
  // TokenLayouts), without being read again.
  // REQUIRES: length <= text.GetLength().
  void ScanKeptText(const ZUVString& text, uint32_t length);

  // Appends the texts of the tokens after first up to and including last to
  // first's text and removes them; first keeps its kind. A match that pointed
  // into the removed tokens from first now points at first itself.
  // REQUIRES: last is first or a token after it in this list.
  void JoinTokens(Token* first, Token* last);

  // Replaces token by the tokens of its own text, scanned with the same
  // setting for plain closing tags, and answers the first of them; *listEnd
  // (if not null) moves to the last new token when it was token. An empty
  // text (or one whose first byte is NUL) leaves token in place as finished
  // output (kind 0x01, empty text) and answers token.
  // REQUIRES: token is in this list.
  Token* RescanToken(Token* token, Token** listEnd);

  // What the tokens' slices point into: an output run taken there (see
  // ScannedBytes::BeginRun) is kept as long as this scanner's tokens.
  ScannedBytes& GetScannedBytes() { return bytes_; }

  // The texts of all tokens in order; the list is emptied.
  ZUVString ConcatenateTokens();
  // Empties the list and lets the scanned bytes go.
  void ClearTokens();

 private:
  struct Scan;

  TagScanner(bool matchPlainClosingTags, TokenPool* pool);

  // Scans bytes in place. REQUIRES: they stay alive as long as the tokens
  // made from them: kept by bytes_, or by the scanner the tokens move to.
  void ScanBytes(const char* bytes, uint32_t length);
  void ScanRun(const char* bytes, uint32_t length, Scan* scan);
  const char* ScanWholeTokens(const char* p, const char* end, Scan* scan);
  const char* ScanByStates(const char* p, const char* end, Scan* scan);
  Token* AppendToken(uint8_t kind);
  // Plain text: appended to the last token when that is plain text whose
  // slice ends right before bytes (with plainTagsAsText_), else a new token.
  void AppendText(const char* bytes, uint32_t length);
  // A token whose text is the slice of bytes.
  Token* AppendToken(uint8_t kind, const char* bytes, uint32_t length);
  void Unlink(Token* token);
  // The settings a list depends on, as one value.
  uint8_t Settings() const { return uint8_t((matchPlainClosingTags_ ? 1 : 0) | (plainTagsAsText_ ? 2 : 0)); }

  std::unique_ptr<TokenPool> ownPool_;  // null for a rescan's scanner
  TokenPool* pool_;
  ScannedBytes bytes_;  // what the tokens' slices point into
  Token* first_ = nullptr;
  Token* last_ = nullptr;  // the token being built
  bool containsZuvTags_ = false;
  bool matchPlainClosingTags_;
  bool plainTagsAsText_ = false;
};

}  // namespace zuv
