/*
 * Checks that transformed keys, compared byte by byte, sort in the order of the values they came
 * from. KeyOf and TextKey run one value through TransformSegment, and the tables are checked
 * neighbour by neighbour, which is enough because the order is transitive. The later tests go from
 * single segments to a whole record key with padding and suffix, and then to walks over real
 * indexes.
 */
#include <cmath>
#include <limits>

#include "database/recordmanager/key_transform.h"
#include "tests/database/recordmanager_test_support.h"

namespace zuv::rm::testing {
namespace {

// Transforms the value from its bytes in memory, as a record would hold them. The result is a
// std::string because its comparison treats bytes as unsigned, which is the order the keys rely
// on.
template <typename T>
std::string KeyOf(uint16_t mode, T value) {
  uint8_t in[sizeof(T)], out[sizeof(T)];
  std::memcpy(in, &value, sizeof(T));
  TransformSegment(mode, in, sizeof(T), ' ', out);
  return std::string(reinterpret_cast<char*>(out), sizeof(T));
}

// Fills a short text with zero bytes and cuts a long one at length, so the transform sees a field
// of fixed width.
std::string TextKey(const std::string& text, uint16_t length) {
  std::string in(length, '\0'), out(length, '\0');
  std::memcpy(in.data(), text.data(), std::min<size_t>(text.size(), length));
  TransformSegment(kSegmentText, reinterpret_cast<uint8_t*>(in.data()), length, ' ',
                   reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Each table lists values in ascending order; their keys must compare the same way.
TEST(KeyOrder, SignedIntegers) {
  // The neighbours sit on sign and byte borders. In little-endian memory 255 starts with FF and
  // 256 with 00, so untransformed bytes would sort them the wrong way round.
  const int32_t values[] = {std::numeric_limits<int32_t>::min(), -70000, -256, -1, 0, 1, 255, 256,
                            70000, std::numeric_limits<int32_t>::max()};
  for (size_t i = 1; i < std::size(values); ++i) {
    EXPECT_LT(KeyOf(kSegmentSigned, values[i - 1]), KeyOf(kSegmentSigned, values[i]))
        << values[i - 1] << " < " << values[i];
  }
  const int16_t shorts[] = {-32768, -1, 0, 1, 32767};
  for (size_t i = 1; i < std::size(shorts); ++i) {
    EXPECT_LT(KeyOf(kSegmentSigned, shorts[i - 1]), KeyOf(kSegmentSigned, shorts[i]));
  }
  const int64_t longs[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1LL << 40};
  for (size_t i = 1; i < std::size(longs); ++i) {
    EXPECT_LT(KeyOf(kSegmentSigned, longs[i - 1]), KeyOf(kSegmentSigned, longs[i]));
  }
}

TEST(KeyOrder, UnsignedIntegersAndSerials) {
  const uint32_t values[] = {0, 1, 255, 256, 65536, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  for (size_t i = 1; i < std::size(values); ++i) {
    EXPECT_LT(KeyOf(kSegmentUnsigned, values[i - 1]), KeyOf(kSegmentUnsigned, values[i]));
    EXPECT_EQ(KeyOf(kSegmentUnsigned, values[i]), KeyOf(kSegmentSerial, values[i]));
  }
  // Keys carry the most significant byte first.
  EXPECT_EQ(std::string("\x00\x00\x01\x02", 4), KeyOf(kSegmentUnsigned, uint32_t(0x0102)));
}

TEST(KeyOrder, Doubles) {
  const double inf = std::numeric_limits<double>::infinity();
  // Larger negative magnitudes have larger bit patterns, so the negative half has to be reversed.
  // The quiet NaN gets a place of its own after infinity.
  const double values[] = {-inf, -1e300, -2.5, -1.0, -1e-300,
                           -std::numeric_limits<double>::denorm_min(), 0.0,
                           std::numeric_limits<double>::denorm_min(), 1e-300, 1.0, 2.5, 1e300,
                           inf, std::numeric_limits<double>::quiet_NaN()};
  for (size_t i = 1; i < std::size(values); ++i) {
    EXPECT_LT(KeyOf(kSegmentDouble, values[i - 1]), KeyOf(kSegmentDouble, values[i]))
        << values[i - 1] << " < " << values[i];
  }
  // The two zeros differ in their sign bit but compare equal as numbers, so they must share one
  // key.
  EXPECT_EQ(KeyOf(kSegmentDouble, 0.0), KeyOf(kSegmentDouble, -0.0));
}

TEST(KeyOrder, TextIsUpperCasedAndPadded) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"abc", "ABC     "}, {"Abc", "ABC     "}, {"", "        "},
      {"a-z 09", "A-Z 09  "}, {"toolongtext", "TOOLONGT"}, {"\xe4ndern", "\xe4NDERN  "},
  };
  // Zero fill becomes the padding character, and the byte E4 shows that letters outside ASCII are
  // not folded.
  for (const Case& c : cases) EXPECT_EQ(c.key, TextKey(c.text, 8)) << c.text;
  const char* ordered[] = {"", "A", "ab", "AB C", "abc", "b", "Z", "zz"};
  for (size_t i = 1; i < std::size(ordered); ++i) {
    EXPECT_LE(TextKey(ordered[i - 1], 8), TextKey(ordered[i], 8))
        << ordered[i - 1] << " <= " << ordered[i];
  }
  EXPECT_EQ(TextKey("mixed", 8), TextKey("MIXED", 8));
}

TEST(KeyOrder, RecordKeysCarrySuffixAndRefuseShortRecords) {
  IndexDefinition x;
  x.key_length = 12;
  x.key_type = kKeyPadded;
  x.duplicates = 1;
  x.padding = '.';
  // The segments take 2 + 3 = 5 bytes and the suffix 4, so a key length of 12 leaves 3 bytes of
  // padding between them.
  x.segments = {{0, 2, kSegmentSigned}, {2, 3, kSegmentText}};
  ASSERT_EQ(kOk, ValidateIndexDefinition(x));
  const uint8_t record[] = {0xFF, 0xFF, 'a', 0, 0};
  uint8_t key[12];
  ASSERT_EQ(kOk, BuildRecordKey(x, record, sizeof record, 0x01020304, key));
  // The value -1 becomes 7F FF because its sign bit is flipped. The literal is split since "\xFFA"
  // would be read as one hex escape.
  EXPECT_EQ(std::string("\x7F\xFF" "A.." "..." "\x01\x02\x03\x04", 12),
            std::string(reinterpret_cast<char*>(key), 12));
  // Transforming record-form values gives the same bytes before the suffix.
  uint8_t values[12] = {0xFF, 0xFF, 'a', 0, 0};
  TransformSegmentValues(x, values);
  EXPECT_EQ(0, std::memcmp(values, key, 8));
  // The second segment ends at byte 5, so a record of 4 bytes cannot fill it.
  EXPECT_EQ(kRecordTooShort, BuildRecordKey(x, record, 4, 1, key));
  x.key_length = 8;  // segments + suffix no longer fit
  EXPECT_EQ(kInvalidArgument, ValidateIndexDefinition(x));
}

// The same orders through a real index: walking answers the values sorted.
TEST(KeyOrder, IndexWalksInValueOrder) {
  ThreadSession session;
  ASSERT_TRUE(session.ok());
  Scratch scratch;
  FileDefinition d = TableDefinition(scratch.Path("data"));
  ASSERT_EQ(kOk, CreateFiles(&d));
  const int32_t numbers[] = {5, -3, 0, 2000000000, -2000000000, 7};
  const double reals[] = {-0.0, 3.25, -1e10, 1e-5, -2.5, 0.0};
  const char* texts[] = {"delta", "Alpha", "charlie", "bravo", "ECHO", "alphA2"};
  // Positions count from 1 in this order, so the expected lists below name the entries of the
  // three arrays: 5 is the row with -2000000000.
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> r = MakeRecord({numbers[i], reals[i], texts[i], ""});
    ASSERT_EQ(kOk, AddRecord(d.file_number, r.data(), uint32_t(r.size())));
  }
  auto positions = [&](int index, uint16_t length) {
    std::vector<uint32_t> out;
    for (auto& [key, position] : Walk(int16_t(d.file_number + 1 + index), length)) {
      out.push_back(position);
    }
    return out;
  };
  EXPECT_EQ((std::vector<uint32_t>{5, 2, 3, 1, 6, 4}), positions(1, 8));
  // The tied rows 1 and 6 are ordered by their position suffix.
  EXPECT_EQ((std::vector<uint32_t>{3, 5, 1, 6, 4, 2}), positions(2, 12));  // -0.0 and 0.0 tie
  EXPECT_EQ((std::vector<uint32_t>{2, 6, 4, 3, 1, 5}), positions(3, kTextLength));
  // The unsigned view of the same bytes puts negatives last.
  EXPECT_EQ((std::vector<uint32_t>{3, 1, 6, 4, 5, 2}), positions(4, 8));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6}), positions(0, 4));
}

}  // namespace
}  // namespace zuv::rm::testing
