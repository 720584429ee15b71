// PreferenceElement: a node of the preferences tree, with a name, an
// attribute text, values and child elements in insertion order. Every public
// operation takes the tree's reader-writer lock itself, so request threads
// may read while an administrator changes the tree; children and values are
// handed out as std::shared_ptr, so a removed node stays valid for a reader
// that still holds it. Subclasses (domain list, domain, region list, region)
// add lookup tables, rebuilt by the Loaded hook.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/hashed_name.h"
#include "core/zuv_string.h"
#include "server/preference_value.h"

namespace zuv {

class PreferenceElement;
using PreferenceElementPtr = std::shared_ptr<PreferenceElement>;
using PreferenceValuePtr = std::shared_ptr<PreferenceValue>;

// Deepest indentation written to the file, in tabs.
constexpr uint32_t kMaximumPreferenceDepth = 40;

class PreferenceElement {
 public:
  // attributes is normalised (NormalizeAttributes). A null lock makes a new
  // tree with its own lock; children always share their parent's.
  PreferenceElement(const ZUVString& name, const ZUVString& attributes,
                    std::shared_ptr<PreferenceTreeLock> lock = nullptr);
  virtual ~PreferenceElement();

  PreferenceElement(const PreferenceElement&) = delete;
  PreferenceElement& operator=(const PreferenceElement&) = delete;

  // Trims, splits at spaces, drops empty pieces and joins them again, each
  // preceded by one space: the result is empty or begins with a space.
  static ZUVString NormalizeAttributes(const ZUVString& attributes);

  const HashedName& GetName() const { return name_; }
  const HashedName& GetAttributes() const { return attributes_; }

  // The n-th (0-based) value of key="value" in the attribute text, key letter
  // case ignored, without its quotes; a quoted value may hold spaces. Empty
  // when there is no such attribute.
  ZUVString GetAttribute(const ZUVString& key, uint32_t occurrence = 0) const;

  // --- children ---
  // The child with equal name and (normalised) attribute text, or null.
  PreferenceElementPtr FindChild(const ZUVString& name, const ZUVString& attributes = ZUVString()) const;
  // Appends a new child made by MakeChild.
  PreferenceElementPtr AddChild(const ZUVString& name, const ZUVString& attributes = ZUVString());
  // FindChild, else AddChild, as one step.
  PreferenceElementPtr FindOrAddChild(const ZUVString& name, const ZUVString& attributes = ZUVString());
  // False when child is not a child of this element.
  bool RemoveChild(const PreferenceElementPtr& child);
  // A snapshot of the children in order.
  std::vector<PreferenceElementPtr> GetChildren() const;

  // --- values ---
  PreferenceValuePtr FindValue(const ZUVString& key) const;
  // The existing value of key with its text replaced, or a new one appended.
  PreferenceValuePtr SetValue(const ZUVString& key, const ZUVString& text);
  // The existing value of key, or a new one with defaultText.
  PreferenceValuePtr FindOrAddValue(const ZUVString& key, const ZUVString& defaultText);
  bool RemoveValue(const PreferenceValuePtr& value);
  // RemoveValue of the value of key; false if there is none.
  bool RemoveValue(const ZUVString& key);
  std::vector<PreferenceValuePtr> GetValues() const;
  // True when there are neither values nor children.
  bool IsEmpty() const;

  // --- typed access (texts as stored: "yes"/"no", decimal) ---
  // The text of key, or defaultText when absent.
  ZUVString GetText(const ZUVString& key, const ZUVString& defaultText = ZUVString()) const;
  // True when a value of key exists; its text in *text if text is not null.
  bool GetTextIfPresent(const ZUVString& key, ZUVString* text) const;
  bool GetBoolean(const ZUVString& key, bool defaultValue) const;
  int32_t GetInteger(const ZUVString& key, int32_t defaultValue) const;
  // Like GetBoolean, but a missing value is first created with the default.
  bool GetOrCreateBoolean(const ZUVString& key, bool defaultValue);
  void SetText(const ZUVString& key, const ZUVString& text) { SetValue(key, text); }
  void SetBoolean(const ZUVString& key, bool value);
  void SetInteger(const ZUVString& key, int32_t value);

  // Replaces the values and children by deep copies of other's (children
  // made through MakeChild; each copied child's Loaded hook runs). Copying
  // an element into itself or into its own subtree is refused (false).
  bool CopyFrom(const PreferenceElement& other);

  // Appends this element in the file format at depth (tabs, CR LF). An element
  // with no values and nothing written below it is not written at all.
  void Serialize(ZUVString* out, uint32_t depth) const;

  // Run after the element's contents were read from a file or copied.
  virtual void Loaded() {}

  // The child a file names but the tree lacks, made and appended: AddChild
  // here; the domain list creates domains through CreateDomain. May answer
  // null (the file's content for it is then skipped).
  virtual PreferenceElementPtr AddChildForLoading(const ZUVString& name, const ZUVString& attributes);

  // Kept on region elements by the module database service; never saved.
  ZUVString GetDatabaseFolder() const;
  void SetDatabaseFolder(const ZUVString& folder);

 protected:
  // Makes (does not attach) the child of that name; subclasses answer their
  // own element kinds. attributes is normalised.
  virtual PreferenceElementPtr MakeChild(const ZUVString& name, const ZUVString& attributes);

  const std::shared_ptr<PreferenceTreeLock>& GetLock() const { return lock_; }
  // Appends an already made child. REQUIRES: child shares this tree's lock.
  void AppendChild(const PreferenceElementPtr& child);

  // Unlocked forms. REQUIRES: the caller holds the tree lock.
  PreferenceElementPtr FindChildLocked(const HashedName& name, const HashedName& attributes) const;
  PreferenceValuePtr FindValueLocked(const HashedName& key) const;
  virtual void SerializeLocked(ZUVString* out, uint32_t depth) const;
  bool HasContentLocked() const;

 private:
  void CopyContentLocked(const PreferenceElement& other,
                         std::vector<PreferenceElementPtr>* copied);
  bool IsInSubtreeLocked(const PreferenceElement* element) const;

  HashedName name_;
  HashedName attributes_;
  std::vector<PreferenceValuePtr> values_;
  std::vector<PreferenceElementPtr> children_;
  ZUVString databaseFolder_;
  std::shared_ptr<PreferenceTreeLock> lock_;
};

}  // namespace zuv
