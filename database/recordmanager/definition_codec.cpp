/*
 * Turns definitions, layouts and index file descriptions into tagged byte strings and back. Each
 * encoder writes its tag and then the fields in a fixed order through Writer, and its decoder
 * reads the same order through Reader. The bytes carry no field names, so a field added or moved
 * on one side must change on the other, and bytes stored earlier no longer fit. A decoder fills
 * local values and hands them over only once every byte is used, so a failure leaves the caller's
 * object untouched.
 */
#include "database/recordmanager/definition_codec.h"

#include <cstring>

namespace zuv::rm {

namespace {

constexpr uint32_t kDefinitionTag = 0x5A564446;  // "ZVDF"
constexpr uint32_t kLayoutTag = 0x5A564C59;      // "ZVLY"
constexpr uint32_t kIndexFileTag = 0x5A564958;   // "ZVIX"

// Integers go out low byte first whatever the host's byte order: U32(0x01020304) appends 04 03 02
// 01. Text is a 4-byte length and then the raw bytes, so zero bytes inside it survive.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(char(v)); }
  void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
  void Text(const std::string& s) { U32(uint32_t(s.size())); out_ += s; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Refers to the string without copying it, so the string must outlive the reader. A failed read
// may already have consumed bytes (U16 with one byte left takes it), so reading has to stop at the
// first false.
class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  bool U8(uint8_t* v) {
    if (pos_ + 1 > in_.size()) return false;
    *v = uint8_t(in_[pos_++]);
    return true;
  }
  bool U16(uint16_t* v) {
    uint8_t a, b;
    if (!U8(&a) || !U8(&b)) return false;
    *v = uint16_t(a | (b << 8));
    return true;
  }
  bool I16(int16_t* v) {
    uint16_t u;
    if (!U16(&u)) return false;
    *v = int16_t(u);
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t a, b;
    if (!U16(&a) || !U16(&b)) return false;
    *v = uint32_t(a) | (uint32_t(b) << 16);
    return true;
  }
  bool Text(std::string* s) {
    uint32_t n;
    // The subtraction cannot wrap because pos_ never passes the size; pos_ + n could, where size_t
    // has 32 bits.
    if (!U32(&n) || n > in_.size() - pos_) return false;
    s->assign(in_, pos_, n);
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == in_.size(); }

 private:
  const std::string& in_;
  size_t pos_ = 0;
};

}  // namespace

std::string EncodeDefinition(const StoredDefinition& stored) {
  const FileDefinition& d = stored.definition;
  Writer w;
  w.U32(kDefinitionTag);
  w.Text(d.data_file_name);
  w.U32(d.record_length);
  w.U16(d.file_mode);
  w.U32(d.growth_step);
  w.U32(uint32_t(d.indexes.size()));
  for (size_t i = 0; i < d.indexes.size(); ++i) {
    const IndexDefinition& x = d.indexes[i];
    // Each index gets an id slot, 0 when ids is shorter, so decoding yields as many ids as
    // indexes. The file and index numbers are not written and come back as -1.
    w.U16(i < stored.ids.size() ? stored.ids[i] : 0);
    w.Text(x.file_name);
    w.Text(x.index_name);
    w.U16(x.key_length);
    w.U8(x.key_type);
    w.U8(x.duplicates);
    w.U8(x.padding);
    w.U8(x.null_key_flag);
    w.U16(x.file_mode);
    w.U32(x.growth_step);
    w.U32(x.node_size);
    w.U32(uint32_t(x.segments.size()));
    for (const IndexSegment& s : x.segments) {
      w.U32(s.start);
      w.U16(s.length);
      w.U16(s.mode);
    }
  }
  return w.Take();
}

bool DecodeDefinition(const std::string& bytes, StoredDefinition* stored) {
  Reader r(bytes);
  uint32_t tag, count;
  FileDefinition d;
  std::vector<uint16_t> ids;
  if (!r.U32(&tag) || tag != kDefinitionTag) return false;
  if (!r.Text(&d.data_file_name) || !r.U32(&d.record_length) || !r.U16(&d.file_mode) ||
      !r.U32(&d.growth_step) || !r.U32(&count) || count > 4096) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    IndexDefinition x;
    uint16_t id;
    uint32_t segments;
    if (!r.U16(&id) || !r.Text(&x.file_name) || !r.Text(&x.index_name) ||
        !r.U16(&x.key_length) || !r.U8(&x.key_type) || !r.U8(&x.duplicates) ||
        !r.U8(&x.padding) || !r.U8(&x.null_key_flag) || !r.U16(&x.file_mode) ||
        !r.U32(&x.growth_step) || !r.U32(&x.node_size) || !r.U32(&segments) ||
        segments > 4096) {
      return false;
    }
    for (uint32_t j = 0; j < segments; ++j) {
      IndexSegment s;
      if (!r.U32(&s.start) || !r.U16(&s.length) || !r.U16(&s.mode)) return false;
      x.segments.push_back(s);
    }
    ids.push_back(id);
    d.indexes.push_back(std::move(x));
  }
  if (!r.AtEnd()) return false;
  stored->definition = std::move(d);
  stored->ids = std::move(ids);
  return true;
}

std::string EncodeLayout(const std::vector<LayoutEntry>& layout) {
  Writer w;
  w.U32(kLayoutTag);
  w.U32(uint32_t(layout.size()));
  for (const LayoutEntry& e : layout) {
    w.Text(e.name);
    w.U16(e.type);
    w.U32(e.length);
  }
  return w.Take();
}

bool DecodeLayout(const std::string& bytes, std::vector<LayoutEntry>* layout) {
  Reader r(bytes);
  uint32_t tag, count;
  if (!r.U32(&tag) || tag != kLayoutTag || !r.U32(&count)) return false;
  std::vector<LayoutEntry> entries;
  // The count has no bound of its own, but an entry takes at least 10 bytes (4 + 2 + 4), so too
  // large a count fails once the bytes run out.
  for (uint32_t i = 0; i < count; ++i) {
    LayoutEntry e;
    if (!r.Text(&e.name) || !r.U16(&e.type) || !r.U32(&e.length)) return false;
    entries.push_back(std::move(e));
  }
  if (!r.AtEnd()) return false;
  *layout = std::move(entries);
  return true;
}

// The form is a fixed 16 bytes. options.data_file is not stored, so a decoded value has its
// default, -1.
std::string EncodeIndexFile(const StoredIndexFile& index) {
  Writer w;
  w.U32(kIndexFileTag);
  w.U16(index.id);
  w.U16(index.key_length);
  w.U8(index.options.key_type);
  w.U8(index.options.duplicates);
  w.U32(index.options.node_size);
  w.U16(index.options.file_mode);
  return w.Take();
}

bool DecodeIndexFile(const std::string& bytes, StoredIndexFile* index) {
  Reader r(bytes);
  uint32_t tag;
  StoredIndexFile x;
  if (!r.U32(&tag) || tag != kIndexFileTag || !r.U16(&x.id) || !r.U16(&x.key_length) ||
      !r.U8(&x.options.key_type) || !r.U8(&x.options.duplicates) ||
      !r.U32(&x.options.node_size) || !r.U16(&x.options.file_mode) || !r.AtEnd()) {
    return false;
  }
  *index = x;
  return true;
}

}  // namespace zuv::rm
