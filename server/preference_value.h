// PreferenceValue: one key="value" setting of the preferences tree. The key
// never changes; the text is replaced whole under the tree's lock, so any
// thread may read it while an administrator changes it. Values are owned by
// their element and shared with readers through std::shared_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "core/hashed_name.h"
#include "core/zuv_string.h"
#include "server/preference_tree_lock.h"

namespace zuv {

class PreferenceValue {
 public:
  // The key is compared ignoring letter case.
  PreferenceValue(const ZUVString& key, const ZUVString& text,
                  std::shared_ptr<PreferenceTreeLock> lock);
  virtual ~PreferenceValue();

  PreferenceValue(const PreferenceValue&) = delete;
  PreferenceValue& operator=(const PreferenceValue&) = delete;

  const HashedName& GetKey() const { return key_; }
  // A snapshot of the text; safe on any thread.
  ZUVString GetText() const;
  // Replaces the text whole; safe on any thread.
  void SetText(const ZUVString& text);

  // Appends depth tabs, the key, "=\"", the text, "\"" and CR LF. A key or
  // text that the file reader could not get back unchanged (line breaks, a
  // "<" that starts a tag, NUL, "=" or outer spaces in the key) is written in
  // the escaped form key=%"..." with %XX escapes instead (see the .cpp).
  // REQUIRES: the caller holds the tree lock (shared or exclusive).
  virtual void SerializeLocked(ZUVString* out, uint32_t depth) const;

  // The text without taking the lock. REQUIRES: the caller holds the lock.
  const ZUVString& GetTextLocked() const { return text_; }
  void SetTextLocked(const ZUVString& text) { text_ = text; }

 private:
  HashedName key_;
  ZUVString text_;
  std::shared_ptr<PreferenceTreeLock> lock_;
};

// The escaping used in the file, exposed for the reader and for tests.
// NeedsEscaping: whether plain key="text" would not read back unchanged.
bool PreferenceKeyNeedsEscaping(const ZUVString& key);
bool PreferenceTextNeedsEscaping(const ZUVString& text);
// %XX for every byte of the set below, "%" itself included.
ZUVString EscapePreferenceText(const ZUVString& text);
// Reverses EscapePreferenceText; a "%" not followed by two hex digits stays.
ZUVString UnescapePreferenceText(const ZUVString& text);

}  // namespace zuv
