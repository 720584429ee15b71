/*
 * Keeps a tree of named nodes in memory and writes it out as indented tags. The nodes of a tree
 * share one lock, which a thread must not take twice, so public operations take it and then work
 * through the helpers ending in Locked. Single additions prepare hashed names and new nodes before
 * taking it. Lookups scan in insertion order and hand out shared pointers. CopyFrom holds its
 * locks for the whole copy and runs the Loaded hooks after letting them go.
 */
#include "server/preference_element.h"

#include <algorithm>
#include <mutex>

namespace zuv {
namespace {

void AppendTabs(ZUVString* out, uint32_t depth) {
  if (depth > kMaximumPreferenceDepth) depth = kMaximumPreferenceDepth;
  for (uint32_t i = 0; i < depth; ++i) out->Append('\t');
}

// One key="value" (or key=value, or key) piece of an attribute text.
struct AttributePiece {
  std::string_view key;
  std::string_view value;
};

// Reads the next attribute from text at *position; false at the end. A
// quoted value runs to the next double quote, spaces included.
bool NextAttribute(std::string_view text, size_t* position, AttributePiece* piece) {
  // For id="a b" flag, the first call ends the key at the equals sign, takes a b from between the
  // quotes and leaves *position at 8, just past the closing quote. The second yields flag with an
  // empty value, the third returns false.
  size_t i = *position;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size()) return false;
  size_t keyStart = i;
  while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != '\t') ++i;
  piece->key = text.substr(keyStart, i - keyStart);
  piece->value = std::string_view();
  if (i < text.size() && text[i] == '=') {
    ++i;
    if (i < text.size() && text[i] == '"') {
      size_t valueStart = ++i;
      while (i < text.size() && text[i] != '"') ++i;
      piece->value = text.substr(valueStart, i - valueStart);
      if (i < text.size()) ++i;  // the closing quote
    } else {
      size_t valueStart = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
      piece->value = text.substr(valueStart, i - valueStart);
    }
  }
  *position = i;
  return true;
}

}  // namespace

PreferenceElement::PreferenceElement(const ZUVString& name, const ZUVString& attributes,
                                     std::shared_ptr<PreferenceTreeLock> lock)
    : name_(name, true),
      attributes_(NormalizeAttributes(attributes), true),
      lock_(lock ? std::move(lock) : std::make_shared<PreferenceTreeLock>()) {
  // What a reader kept of an element destroyed before must not pass for
  // this one, should it take the same address.
  PreferenceTreeLock::NoteChange();
}

PreferenceElement::~PreferenceElement() { PreferenceTreeLock::NoteChange(); }

// Lookups compare attribute texts whole, so extra spaces between or around the pieces must not
// make a difference. Normalising a second time changes nothing, which is why the constructor may
// repeat it on a text that AddChild has already treated.
ZUVString PreferenceElement::NormalizeAttributes(const ZUVString& attributes) {
  ZUVString trimmed(attributes);
  trimmed.Trim(kWhitespace);
  ZUVString result;
  std::string_view text = trimmed.View();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) {
      result.Append(' ');
      result.Append(text.substr(start, i - start));
    }
    ++i;  // the space
  }
  return result;
}

// Needs no lock, because the attribute text is set in the constructor and not changed afterwards.
// For a="1" A="2" with key a and occurrence 1, the first match only lowers occurrence to 0 and the
// second returns 2.
ZUVString PreferenceElement::GetAttribute(const ZUVString& key, uint32_t occurrence) const {
  std::string_view text = attributes_.GetText().View();
  size_t position = 0;
  AttributePiece piece;
  while (NextAttribute(text, &position, &piece)) {
    if (ZUVString(TextPiece(piece.key)).EqualsIgnoreCase(key)) {
      if (occurrence == 0) return ZUVString(TextPiece(piece.value));
      --occurrence;
    }
  }
  return ZUVString();
}

// --- children ---

PreferenceElementPtr PreferenceElement::MakeChild(const ZUVString& name, const ZUVString& attributes) {
  // Passing lock_ on is what makes the child part of this tree: the Locked methods walk down
  // through children while holding only this one lock.
  return std::make_shared<PreferenceElement>(name, attributes, lock_);
}

// The first match in insertion order wins. AddChild does not look for duplicates, so a later twin
// stays hidden from this search but still appears in GetChildren.
PreferenceElementPtr PreferenceElement::FindChildLocked(const HashedName& name,
                                                        const HashedName& attributes) const {
  for (const PreferenceElementPtr& child : children_) {
    if (child->name_ == name && child->attributes_ == attributes) return child;
  }
  return nullptr;
}

PreferenceElementPtr PreferenceElement::FindChild(const ZUVString& name, const ZUVString& attributes) const {
  HashedName wantedName(name, true);
  HashedName wantedAttributes(NormalizeAttributes(attributes), true);
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  return FindChildLocked(wantedName, wantedAttributes);
}

PreferenceElementPtr PreferenceElement::AddChild(const ZUVString& name, const ZUVString& attributes) {
  PreferenceElementPtr child = MakeChild(name, NormalizeAttributes(attributes));
  AppendChild(child);
  return child;
}

// A shared hold cannot be upgraded, so it is dropped before the exclusive one is taken, and in
// that gap another thread may add the same child. The second search catches this and made is
// discarded; without it the tree could get two equal children.
PreferenceElementPtr PreferenceElement::FindOrAddChild(const ZUVString& name, const ZUVString& attributes) {
  ZUVString normalized = NormalizeAttributes(attributes);
  HashedName wantedName(name, true);
  HashedName wantedAttributes(normalized, true);
  {
    std::shared_lock<PreferenceTreeLock> hold(*lock_);
    if (PreferenceElementPtr found = FindChildLocked(wantedName, wantedAttributes)) return found;
  }
  PreferenceElementPtr made = MakeChild(name, normalized);
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  if (PreferenceElementPtr found = FindChildLocked(wantedName, wantedAttributes)) return found;
  children_.push_back(made);
  return made;
}

PreferenceElementPtr PreferenceElement::AddChildForLoading(const ZUVString& name,
                                                           const ZUVString& attributes) {
  return AddChild(name, attributes);
}

void PreferenceElement::AppendChild(const PreferenceElementPtr& child) {
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  children_.push_back(child);
}

// Matches by pointer, not by name. This may drop the last reference to a whole subtree; as removed
// is declared before hold, the destructors then run after the unlock.
bool PreferenceElement::RemoveChild(const PreferenceElementPtr& child) {
  PreferenceElementPtr removed;  // released after the lock
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  removed = *it;
  children_.erase(it);
  return true;
}

std::vector<PreferenceElementPtr> PreferenceElement::GetChildren() const {
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  return children_;
}

// --- values ---

PreferenceValuePtr PreferenceElement::FindValueLocked(const HashedName& key) const {
  for (const PreferenceValuePtr& value : values_) {
    if (value->GetKey() == key) return value;
  }
  return nullptr;
}

PreferenceValuePtr PreferenceElement::FindValue(const ZUVString& key) const {
  HashedName wanted(key, true);
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  return FindValueLocked(wanted);
}

// An existing value keeps its object and only its text changes, so a reader still holding the
// pointer sees the new text. made is then thrown away; building it first keeps the allocation out
// of the exclusive hold.
PreferenceValuePtr PreferenceElement::SetValue(const ZUVString& key, const ZUVString& text) {
  HashedName wanted(key, true);
  auto made = std::make_shared<PreferenceValue>(key, text, lock_);
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  if (PreferenceValuePtr found = FindValueLocked(wanted)) {
    found->SetTextLocked(text);
    return found;
  }
  values_.push_back(made);
  return made;
}

PreferenceValuePtr PreferenceElement::FindOrAddValue(const ZUVString& key, const ZUVString& defaultText) {
  HashedName wanted(key, true);
  {
    std::shared_lock<PreferenceTreeLock> hold(*lock_);
    if (PreferenceValuePtr found = FindValueLocked(wanted)) return found;
  }
  auto made = std::make_shared<PreferenceValue>(key, defaultText, lock_);
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  if (PreferenceValuePtr found = FindValueLocked(wanted)) return found;
  values_.push_back(made);
  return made;
}

bool PreferenceElement::RemoveValue(const PreferenceValuePtr& value) {
  PreferenceValuePtr removed;
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  auto it = std::find(values_.begin(), values_.end(), value);
  if (it == values_.end()) return false;
  removed = *it;
  values_.erase(it);
  return true;
}

bool PreferenceElement::RemoveValue(const ZUVString& key) {
  PreferenceValuePtr value = FindValue(key);
  return value && RemoveValue(value);
}

std::vector<PreferenceValuePtr> PreferenceElement::GetValues() const {
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  return values_;
}

bool PreferenceElement::IsEmpty() const {
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  return values_.empty() && children_.empty();
}

// --- typed access ---

bool PreferenceElement::GetTextIfPresent(const ZUVString& key, ZUVString* text) const {
  HashedName wanted(key, true);
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  PreferenceValuePtr value = FindValueLocked(wanted);
  if (!value) return false;
  if (text) *text = value->GetTextLocked();
  return true;
}

ZUVString PreferenceElement::GetText(const ZUVString& key, const ZUVString& defaultText) const {
  ZUVString text;
  return GetTextIfPresent(key, &text) ? text : defaultText;
}

// The default stands in only for a missing key: a stored text that IsTrue does not accept gives
// false even when defaultValue is true.
bool PreferenceElement::GetBoolean(const ZUVString& key, bool defaultValue) const {
  ZUVString text;
  return GetTextIfPresent(key, &text) ? text.IsTrue() : defaultValue;
}

int32_t PreferenceElement::GetInteger(const ZUVString& key, int32_t defaultValue) const {
  ZUVString text;
  return GetTextIfPresent(key, &text) ? text.ToInteger(10) : defaultValue;
}

bool PreferenceElement::GetOrCreateBoolean(const ZUVString& key, bool defaultValue) {
  return FindOrAddValue(key, ZUVString(defaultValue))->GetText().IsTrue();
}

void PreferenceElement::SetBoolean(const ZUVString& key, bool value) { SetValue(key, ZUVString(value)); }

void PreferenceElement::SetInteger(const ZUVString& key, int32_t value) {
  SetValue(key, ZUVString::FromSigned(value));
}

// --- copying ---

bool PreferenceElement::IsInSubtreeLocked(const PreferenceElement* element) const {
  if (element == this) return true;
  for (const PreferenceElementPtr& child : children_) {
    if (child->IsInSubtreeLocked(element)) return true;
  }
  return false;
}

// The copies grow in local vectors and are swapped in at the end, so an exception halfway leaves
// this element as it was. Its own name, attributes and database folder are not replaced.
void PreferenceElement::CopyContentLocked(const PreferenceElement& other,
                                          std::vector<PreferenceElementPtr>* copied) {
  std::vector<PreferenceValuePtr> values;
  values.reserve(other.values_.size());
  for (const PreferenceValuePtr& value : other.values_) {
    values.push_back(std::make_shared<PreferenceValue>(value->GetKey().GetText(),
                                                       value->GetTextLocked(), lock_));
  }
  std::vector<PreferenceElementPtr> children;
  children.reserve(other.children_.size());
  for (const PreferenceElementPtr& source : other.children_) {
    // MakeChild runs here with the exclusive lock held, so an override must not call an operation
    // that takes the tree's lock.
    PreferenceElementPtr child = MakeChild(source->name_.GetText(), source->attributes_.GetText());
    child->CopyContentLocked(*source, copied);
    // Pushed after the recursion: for a child B holding C, copied receives C and then B, so C's
    // Loaded hook runs before that of B.
    copied->push_back(child);
    children.push_back(child);
  }
  values_.swap(values);
  children_.swap(children);
}

bool PreferenceElement::CopyFrom(const PreferenceElement& other) {
  std::vector<PreferenceElementPtr> copied;  // post-order: deepest first
  // Within one tree a single exclusive hold covers both sides, since the same mutex must not be
  // locked twice. Nesting is refused in both directions before anything changes, so copying a
  // descendant up into its ancestor fails too.
  if (other.lock_ == lock_) {
    std::unique_lock<PreferenceTreeLock> hold(*lock_);
    if (other.IsInSubtreeLocked(this) || IsInSubtreeLocked(&other)) return false;
    CopyContentLocked(other, &copied);
  } else {
    std::unique_lock<PreferenceTreeLock> mine(*lock_, std::defer_lock);
    std::shared_lock<PreferenceTreeLock> theirs(*other.lock_, std::defer_lock);
    // std::lock takes both without deadlock even if another thread copies in the opposite
    // direction. Children share their parent's lock, so trees with different locks need no subtree
    // test.
    std::lock(mine, theirs);
    CopyContentLocked(other, &copied);
  }
  // The holds ended with the blocks above, so a hook may use public operations. Loaded is not
  // called for this element itself.
  for (const PreferenceElementPtr& child : copied) child->Loaded();
  return true;
}

// --- file form ---

bool PreferenceElement::HasContentLocked() const {
  // Only values count as content. An element whose whole subtree has no values is not IsEmpty if
  // it has children, yet there is nothing to write for it.
  if (!values_.empty()) return true;
  for (const PreferenceElementPtr& child : children_) {
    if (child->HasContentLocked()) return true;
  }
  return false;
}

void PreferenceElement::SerializeLocked(ZUVString* out, uint32_t depth) const {
  if (!HasContentLocked()) return;
  AppendTabs(out, depth);
  out->Append('<');
  out->Append(name_.GetText());
  // Nothing is put between name and attributes, because a normalised attribute text brings its own
  // leading space. The closing tag repeats the name alone.
  out->Append(attributes_.GetText());
  out->Append(">\r\n");
  for (const PreferenceValuePtr& value : values_) value->SerializeLocked(out, depth + 1);
  for (const PreferenceElementPtr& child : children_) child->SerializeLocked(out, depth + 1);
  AppendTabs(out, depth);
  out->Append("</");
  out->Append(name_.GetText());
  out->Append(">\r\n");
}

void PreferenceElement::Serialize(ZUVString* out, uint32_t depth) const {
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  SerializeLocked(out, depth);
}

ZUVString PreferenceElement::GetDatabaseFolder() const {
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  return databaseFolder_;
}

void PreferenceElement::SetDatabaseFolder(const ZUVString& folder) {
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  databaseFolder_ = folder;
}

}  // namespace zuv
