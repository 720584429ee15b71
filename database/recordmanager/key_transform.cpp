/*
 * Builds index keys by laying the transformed segments one after another in their listed order,
 * then any padding, then the position suffix when duplicates are allowed. BuildRecordKey takes
 * each segment from its offset in the record, while TransformSegmentValues works on values already
 * packed in the key. Both go through TransformSegment, so a value gets the same segment bytes
 * either way. ValidateIndexDefinition has to pass first, since the others check neither modes nor
 * sizes.
 */
#include "database/recordmanager/key_transform.h"

#include <cstring>

namespace zuv::rm {

namespace {

bool IsIntegerLength(uint16_t length) {
  return length == 1 || length == 2 || length == 4 || length == 8;
}

uint64_t ReadLittleEndian(const uint8_t* in, uint16_t length) {
  uint64_t value = 0;
  for (int i = length - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

void WriteBigEndian(uint64_t value, uint16_t length, uint8_t* out) {
  for (int i = length - 1; i >= 0; --i) {
    out[i] = uint8_t(value);
    value >>= 8;
  }
}

}  // namespace

Status ValidateIndexDefinition(const IndexDefinition& index) {
  if (index.key_length == 0 || index.key_length > kMaxKeyLength) return kInvalidArgument;
  if (index.key_type != kKeyFixed && index.key_type != kKeyPadded) return kInvalidArgument;
  if (index.duplicates > 1) return kInvalidArgument;
  uint32_t total = 0;
  for (const IndexSegment& segment : index.segments) {
    if (segment.length == 0) return kInvalidArgument;
    switch (segment.mode) {
      case kSegmentRaw:
      case kSegmentText:
        break;
      case kSegmentUnsigned:
      case kSegmentSigned:
        if (!IsIntegerLength(segment.length)) return kInvalidArgument;
        break;
      case kSegmentSerial:
        if (segment.length != 4) return kInvalidArgument;
        break;
      case kSegmentDouble:
        if (segment.length != 8) return kInvalidArgument;
        break;
      default:
        return kInvalidArgument;
    }
    total += segment.length;
  }
  if (index.segments.empty()) return kInvalidArgument;
  // Passing this also keeps the end of the padding, computed later by subtraction, from falling
  // before the last segment's end: a 4-byte segment with duplicates needs a key length of at least
  // 8.
  if (total + (index.duplicates ? kDuplicateSuffixLength : 0) > index.key_length) {
    return kInvalidArgument;
  }
  return kOk;
}

void TransformSegment(uint16_t mode, const uint8_t* in, uint16_t length, uint8_t padding,
                      uint8_t* out) {
  switch (mode) {
    case kSegmentUnsigned:
    case kSegmentSerial:
      // The whole value is read before the first byte is written, which lets in and out be the
      // same buffer.
      WriteBigEndian(ReadLittleEndian(in, length), length, out);
      return;
    case kSegmentSigned: {
      uint64_t sign = uint64_t(1) << (8 * length - 1);
      // Flipping the sign bit puts negatives first: in one byte, -1 (FF) becomes 7F and 1 becomes
      // 81.
      WriteBigEndian(ReadLittleEndian(in, length) ^ sign, length, out);
      return;
    }
    case kSegmentDouble: {
      uint64_t bits = ReadLittleEndian(in, 8);
      const uint64_t sign = uint64_t(1) << 63;
      if (bits == sign) bits = 0;  // -0.0 is 0.0
      // Negatives are inverted whole so that a larger magnitude sorts lower: -2.0 then starts with
      // 3F FF, -1.0 with 40 0F and 1.0 with BF F0.
      bits = (bits & sign) ? ~bits : (bits | sign);
      WriteBigEndian(bits, 8, out);
      return;
    }
    case kSegmentText: {
      uint16_t i = 0;
      for (; i < length && in[i] != 0; ++i) {
        uint8_t c = in[i];
        out[i] = (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
      }
      for (; i < length; ++i) out[i] = padding;
      return;
    }
    default:
      if (out != in) std::memmove(out, in, length);
      return;
  }
}

void TransformSegmentValues(const IndexDefinition& index, uint8_t* key) {
  uint32_t offset = 0;
  for (const IndexSegment& segment : index.segments) {
    TransformSegment(segment.mode, key + offset, segment.length, index.padding, key + offset);
    offset += segment.length;
  }
  uint32_t end = index.key_length - (index.duplicates ? kDuplicateSuffixLength : 0);
  if (index.key_type == kKeyPadded) {
    for (uint32_t i = offset; i < end; ++i) key[i] = index.padding;
  }
}

Status BuildRecordKey(const IndexDefinition& index, const uint8_t* record, uint32_t length,
                      uint32_t position, uint8_t* key) {
  // Sets the bytes between the segments and the suffix, which a fixed key keeps as 0.
  std::memset(key, 0, index.key_length);
  uint32_t offset = 0;
  for (const IndexSegment& segment : index.segments) {
    // Added in 64 bits: start 4294967290 with length 10 would wrap to 4 in 32 bits and pass.
    if (uint64_t(segment.start) + segment.length > length) return kRecordTooShort;
    TransformSegment(segment.mode, record + segment.start, segment.length, index.padding,
                     key + offset);
    offset += segment.length;
  }
  uint32_t end = index.key_length - (index.duplicates ? kDuplicateSuffixLength : 0);
  if (index.key_type == kKeyPadded) {
    for (uint32_t i = offset; i < end; ++i) key[i] = index.padding;
  }
  if (index.duplicates) PutBigEndian32(position, key + end);
  return kOk;
}

}  // namespace zuv::rm
