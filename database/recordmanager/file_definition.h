// The descriptions the record manager keeps with a data file: the file
// definition with its indexes and their key segments, and the record layout.
// Plain values; the caller owns them and may use them from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zuv::rm {

// How a segment's bytes in the record become key bytes. Integers and doubles
// are stored little-endian in the record; their key bytes are ordered so that
// comparing keys byte by byte (unsigned) gives the value order.
constexpr uint16_t kSegmentRaw = 0;       // bytes copied unchanged
constexpr uint16_t kSegmentUnsigned = 1;  // unsigned integer (1, 2, 4 or 8 bytes), big-endian key
constexpr uint16_t kSegmentText = 2;      // text up to its first zero byte with a-z raised
                                          // to A-Z, the rest of the segment filled with
                                          // the index's padding character
constexpr uint16_t kSegmentSerial = 3;    // 4-byte serial number: on AddRecord the data
                                          // file's next serial number is written into
                                          // these record bytes; key as kSegmentUnsigned
constexpr uint16_t kSegmentSigned = 8;    // two's complement integer (1, 2, 4 or 8 bytes):
                                          // big-endian key with the sign bit flipped
constexpr uint16_t kSegmentDouble = 9;    // 8-byte IEEE double: -0.0 keys as 0.0, negative
                                          // values below positive ones, NaN above +infinity

// Key types. Both order keys byte by byte (unsigned) over the whole key
// length. In a padded key the bytes that no segment fills (between the
// segments and the duplicate suffix) hold the padding character instead of 0.
constexpr uint8_t kKeyFixed = 0;
constexpr uint8_t kKeyPadded = 8;

// Length of the record-position suffix of a key in an index with duplicates:
// the last 4 bytes of the key hold the record position, big-endian, so equal
// values are ordered by position and every key is unique.
constexpr uint16_t kDuplicateSuffixLength = 4;

// The largest key length (the storage's key limit minus the index prefix).
constexpr uint16_t kMaxKeyLength = 500;

// A data file has at most this many indexes; its index numbers are its file
// number + 1 + the index's position.
constexpr int kMaxIndexesPerFile = 47;

struct IndexSegment {
  uint32_t start = 0;   // byte offset in the record
  uint16_t length = 0;  // bytes
  uint16_t mode = kSegmentRaw;
};

struct IndexDefinition {
  // "ZUVPrimaryKey" (".zuvdx" is appended when missing) names an index file
  // of its own, written beside the data file; a name starting with "+" marks
  // a member index kept with the data file's other indexes (no file of its own).
  std::string file_name;
  std::string index_name;     // free text; the database layer uses the field name
  uint16_t key_length = 0;    // including the suffix when duplicates are allowed
  uint8_t key_type = kKeyFixed;
  uint8_t duplicates = 0;     // 0 unique, 1 duplicates allowed
  uint8_t padding = ' ';      // the empty-key character: pads text segments and padded keys
  uint8_t null_key_flag = 0;  // kept and answered; every record has a key in every index
  uint16_t file_mode = 0;     // kept and answered
  uint32_t growth_step = 0;   // kept and answered
  uint32_t node_size = 0;     // kept and answered
  std::vector<IndexSegment> segments;
  int16_t index_number = -1;  // written back by CreateFiles / AddIndex / GetFileDefinition
};

struct FileDefinition {
  // "data" (".zuvdb" is appended when missing), or a full path; a relative
  // name is taken relative to the current folder.
  std::string data_file_name;
  uint32_t record_length = 0;  // the shortest record AddRecord accepts
  uint16_t file_mode = 0;      // kept and answered (the callers pass 0xB4)
  uint32_t growth_step = 0;    // kept and answered
  std::vector<IndexDefinition> indexes;
  int16_t file_number = -1;    // written back by CreateFiles; answered by GetFileDefinition
};

// One entry of a record layout. The record manager stores the layout and
// answers it unchanged; the meaning of type and length belongs to the caller.
struct LayoutEntry {
  std::string name;
  uint16_t type = 0;
  uint32_t length = 0;
};

// Options of a separate index file (CreateIndexFile).
struct IndexFileOptions {
  // The open data file whose changes this index joins: its keys are written
  // in the same transactions as that file's records.
  int16_t data_file = -1;
  uint8_t key_type = kKeyPadded;
  uint8_t duplicates = 0;
  uint32_t node_size = 4096;  // kept and answered
  uint16_t file_mode = 0x30;  // kept and answered
};

}  // namespace zuv::rm
