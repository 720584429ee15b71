// Turns record bytes into index keys whose byte order is the value order of
// each segment mode (file_definition.h). Pure functions; any thread.
#pragma once

#include <cstdint>

#include "database/recordmanager/file_definition.h"
#include "database/recordmanager/record_status.h"

namespace zuv::rm {

// kOk when the segments, key type and key length of the index fit together
// (segments plus suffix within the key length, known modes with their sizes).
Status ValidateIndexDefinition(const IndexDefinition& index);

// Writes the key form of one segment's record bytes to out (length bytes).
// REQUIRES: in and out do not overlap partially (in == out is fine).
void TransformSegment(uint16_t mode, const uint8_t* in, uint16_t length, uint8_t padding,
                      uint8_t* out);

// Transforms record-form segment values laid out one after another in key
// (key_length bytes) into the key form, in place: pads a padded key, leaves the
// duplicate suffix alone. REQUIRES: ValidateIndexDefinition(index) == kOk.
void TransformSegmentValues(const IndexDefinition& index, uint8_t* key);

// The key of a record in an index, with the position suffix when duplicates
// are allowed. kRecordTooShort when the record ends before a segment.
// REQUIRES: key holds index.key_length bytes.
Status BuildRecordKey(const IndexDefinition& index, const uint8_t* record, uint32_t length,
                      uint32_t position, uint8_t* key);

// Big-endian 32-bit helpers shared by the store.
inline void PutBigEndian32(uint32_t value, uint8_t* out) {
  out[0] = uint8_t(value >> 24);
  out[1] = uint8_t(value >> 16);
  out[2] = uint8_t(value >> 8);
  out[3] = uint8_t(value);
}
inline uint32_t GetBigEndian32(const uint8_t* in) {
  return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
}

}  // namespace zuv::rm
