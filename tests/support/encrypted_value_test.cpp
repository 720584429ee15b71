/*
 * Checks the encryption of short texts with CAST-128 in the OpenPGP variant of cipher feedback.
 * EncryptWithPrefix turns a plain text and a given prefix into raw cipher bytes; EncryptText
 * supplies a prefix of its own and wraps the bytes in Base64, and DecryptText goes the whole way
 * back. The expected bytes are built here from single block encryptions, so the feedback steps are
 * compared with a second implementation. Tests that need repeatable bytes use the fixed prefix.
 */
#include "support/encrypted_value.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/text_codecs.h"

namespace zuv {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies by length, not up to a terminator, so zero bytes inside a cipher text are kept.
Bytes ToBytes(const ZUVString& text) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.GetCString());
  return Bytes(data, data + text.GetLength());
}

ZUVString ToText(const Bytes& bytes) {
  return ZUVString(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()));
}

// One CAST-128 block encryption through the library's ECB mode: the E(X) of
// the cipher-feedback description, computed independently of the code under test.
class BlockCipher {
 public:
  explicit BlockCipher(const Bytes& key) {
    // libgcrypt expects this call before its other functions, since it also initialises the
    // library.
    gcry_check_version(nullptr);
    // EXPECT is used because the ASSERT macros leave the function with a return statement that a
    // constructor does not allow. The handle opened here is closed by the destructor, so one
    // object must stay its only owner.
    EXPECT_EQ(gcry_cipher_open(&handle_, GCRY_CIPHER_CAST5, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(handle_, key.data(), key.size()), 0u);
  }
  ~BlockCipher() { gcry_cipher_close(handle_); }
  // Takes exactly one block of 8 bytes. ECB mode adds no chaining, so the result depends on the
  // key and this block alone.
  Bytes Encrypt(const Bytes& block) {
    Bytes out(8);
    EXPECT_EQ(gcry_cipher_encrypt(handle_, out.data(), 8, block.data(), 8), 0u);
    return out;
  }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
};

// Gives the cipher its fixed 16 bytes: a longer key is cut and a shorter one is filled with zeros.
// The length comes from strlen, so a key with a zero byte inside would end there.
Bytes KeyBytes(const char* key) {
  Bytes bytes(16, 0);
  std::memcpy(bytes.data(), key, std::min<size_t>(std::strlen(key), 16));
  return bytes;
}

// The OpenPGP CFB cipher text, step by step: FR = 0, CT[0..7] = E(FR) ^ R,
// CT[8..9] = R[6..7] ^ E(CT[0..7])[0..1], FR = CT[2..9], then one block of
// the zero-padded plain text per E(FR) with FR = the cipher block.
Bytes ExpectedCipherText(const Bytes& key, const Bytes& prefix, const std::string& plain) {
  BlockCipher cipher(key);
  Bytes out;
  Bytes fr(8, 0);
  Bytes e = cipher.Encrypt(fr);
  for (int i = 0; i < 8; ++i) out.push_back(e[i] ^ prefix[i]);
  e = cipher.Encrypt(Bytes(out.begin(), out.begin() + 8));
  out.push_back(prefix[6] ^ e[0]);
  out.push_back(prefix[7] ^ e[1]);
  // The feedback register restarts two bytes in, at the last ten bytes less the first two. This
  // shift is what sets the OpenPGP variant apart from plain cipher feedback.
  fr.assign(out.begin() + 2, out.begin() + 10);
  std::string padded = plain;
  // Rounds up to whole blocks: 9 bytes become 16, 8 stay 8, and an empty text adds no block.
  padded.resize((plain.size() + 7) / 8 * 8, '\0');
  for (size_t block = 0; block < padded.size(); block += 8) {
    e = cipher.Encrypt(fr);
    // The register is overwritten with the cipher block itself, which is both the output and the
    // input for the next round. The key stream in e was computed beforehand, so the order holds.
    for (int i = 0; i < 8; ++i) fr[i] = e[i] ^ uint8_t(padded[block + i]);
    out.insert(out.end(), fr.begin(), fr.end());
  }
  return out;
}

// Stands in for the varying prefix, so that the cipher bytes are the same on each run.
const Bytes kPrefix = {0x9C, 0x01, 0x5E, 0xA7, 0x33, 0xF0, 0x42, 0xD8};

TEST(Cast128Test, Rfc2144Appendix128BitVector) {
  // Proves the reference itself before it is used to judge other code: if this published vector
  // fails, the feedback comparisons say nothing.
  BlockCipher cipher({0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78, 0x23, 0x45, 0x67, 0x89, 0x34,
                      0x56, 0x78, 0x9A});
  EXPECT_EQ(cipher.Encrypt({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
            (Bytes{0x23, 0x8B, 0x4F, 0xE5, 0x84, 0x7E, 0x44, 0xB2}));
}

TEST(EncryptedValueTest, CipherTextFollowsTheResynchronisedFeedbackMode) {
  // The plain text is a std::string because the last row holds a zero byte, which a plain C string
  // would end at. The rows cover a part block, a full one, one byte more, several blocks, and keys
  // below and above 16 bytes.
  struct Case {
    const char* key;
    std::string plain;
  } cases[] = {
      {kDefaultPreferencesCipherKey, "a"},
      {kDefaultPreferencesCipherKey, "exactly8"},
      {kDefaultPreferencesCipherKey, "nine byte"},
      {"short", "a longer secret spanning several blocks of eight"},
      {"a key longer than sixteen bytes", std::string("bin\0\xff\x80", 6)},
  };
  for (const Case& c : cases) {
    ZUVString cipherText = EncryptWithPrefix(ToText(Bytes(c.plain.begin(), c.plain.end())), c.key,
                                             kPrefix.data());
    EXPECT_EQ(ToBytes(cipherText), ExpectedCipherText(KeyBytes(c.key), kPrefix, c.plain))
        << c.key << " / " << c.plain;
  }
}

TEST(EncryptedValueTest, LengthsOfCipherAndArmour) {
  // Cipher length is 10 bytes of prefix and check plus the text rounded up to 8, so 9 bytes give
  // 10 + 16 = 26. Base64 turns each started group of three into four characters: 26 bytes make
  // nine groups and 36 characters. All these stay under one line, so no line break is counted.
  struct Case {
    uint32_t plainLength, cipherLength, armourLength;
  } cases[] = {
      {1, 18, 24}, {7, 18, 24}, {8, 18, 24}, {9, 26, 36}, {16, 26, 36}, {17, 34, 48},
  };
  for (const Case& c : cases) {
    std::string plain(c.plainLength, 'p');
    EXPECT_EQ(EncryptWithPrefix(plain, "k", kPrefix.data()).GetLength(), c.cipherLength)
        << c.plainLength;
    EXPECT_EQ(EncryptText(plain, "k").GetLength(), c.armourLength) << c.plainLength;
  }
}

TEST(EncryptedValueTest, ArmourBreaksLinesWithCrLfEvery76Characters) {
  std::string plain(200, 's');  // 210 cipher bytes, 280 Base64 characters
  std::string armour = EncryptText(plain, kDefaultPreferencesCipherKey).ToStdString();
  // 280 characters fill three lines of 76 and leave 52, so there are three breaks of two
  // characters. With its break a line takes 78, the step used in the loop.
  EXPECT_EQ(armour.size(), 280u + 3 * 2);
  for (size_t line = 0; line < 3; ++line) {
    EXPECT_EQ(armour.substr(line * 78 + 76, 2), "\r\n") << line;
  }
  // The last, shorter line must not end in a break.
  EXPECT_EQ(armour.find_first_of("\r\n", 3 * 78), std::string::npos);
}

TEST(EncryptedValueTest, RoundTripsTextsOfEveryLength) {
  const char* keys[] = {kDefaultPreferencesCipherKey, "k", "0123456789abcdefXYZ", ""};
  for (const char* key : keys) {
    for (uint32_t length = 1; length <= 80; ++length) {
      std::string plain;
      // The values run from 1 to 255 and skip zero, because zero bytes at the end would be
      // stripped on decryption and the comparison would fail.
      for (uint32_t i = 0; i < length; ++i) plain.push_back(char(1 + (i * 37 + length) % 255));
      ZUVString armour = EncryptText(plain, key);
      ZUVString decrypted = "unchanged";
      ASSERT_TRUE(DecryptText(armour, key, &decrypted)) << key << " " << length;
      EXPECT_EQ(decrypted.ToStdString(), plain) << key << " " << length;
    }
  }
}

TEST(EncryptedValueTest, SameTextTwiceGivesDifferentCipherTexts) {
  ZUVString first = EncryptText("admin password", kDefaultPreferencesCipherKey);
  ZUVString second = EncryptText("admin password", kDefaultPreferencesCipherKey);
  // Key and text are equal, so the difference comes from the prefix that EncryptText chooses.
  // Decryption needs no knowledge of it.
  EXPECT_NE(first.ToStdString(), second.ToStdString());
  ZUVString plain;
  ASSERT_TRUE(DecryptText(first, kDefaultPreferencesCipherKey, &plain));
  EXPECT_EQ(plain.ToStdString(), "admin password");
  ASSERT_TRUE(DecryptText(second, kDefaultPreferencesCipherKey, &plain));
  EXPECT_EQ(plain.ToStdString(), "admin password");
}

TEST(EncryptedValueTest, OnlyTheFirstSixteenKeyBytesCountAndShortKeysArePadded) {
  ZUVString armour = EncryptText("secret", "qorvTelbanuWexip");
  ZUVString plain;
  ASSERT_TRUE(DecryptText(armour, "qorvTelbanuWexip and more", &plain));
  EXPECT_EQ(plain.ToStdString(), "secret");

  armour = EncryptText("secret", "abc");
  // The explicit length of 6 puts three zero bytes into the key. They equal the filling a
  // three-byte key gets, so both give the same 16 bytes.
  ASSERT_TRUE(DecryptText(armour, TextPiece("abc\0\0\0", 6), &plain));
  EXPECT_EQ(plain.ToStdString(), "secret");
}

TEST(EncryptedValueTest, TrailingZeroBytesAreStripped) {
  ZUVString plain;
  // The filling of the last block is zeros without a recorded length, so zeros that belong to the
  // text cannot be told from it and are lost. A zero followed by another byte stays, as the next
  // case shows.
  ASSERT_TRUE(DecryptText(EncryptText(TextPiece("abc\0\0", 5), "k"), "k", &plain));
  EXPECT_EQ(plain.GetLength(), 3u);
  EXPECT_EQ(plain.ToStdString(), "abc");
  ASSERT_TRUE(DecryptText(EncryptText(TextPiece("a\0b", 3), "k"), "k", &plain));
  EXPECT_EQ(plain.ToStdString(), std::string("a\0b", 3));
}

TEST(EncryptedValueTest, EmptyTextsNeedNoCipher) {
  EXPECT_TRUE(EncryptText("", kDefaultPreferencesCipherKey).IsEmpty());
  ZUVString plain = "old";
  // An empty input counts as success and clears the old content of the output.
  ASSERT_TRUE(DecryptText("", kDefaultPreferencesCipherKey, &plain));
  EXPECT_TRUE(plain.IsEmpty());
}

TEST(EncryptedValueTest, WrongKeyFailsAtTheCheckBytes) {
  // The fixed prefix keeps this test repeatable. Two check bytes let a wrong key through about
  // once in 65536 prefixes, so a varying prefix could make it fail by chance.
  ZUVString armour =
      Base64Encode(EncryptWithPrefix("secret", kDefaultPreferencesCipherKey, kPrefix.data()), "\r\n");
  const char* wrongKeys[] = {"qorvTelbanuWexiq", "QorvTelbanuWexip", "", "other"};
  for (const char* key : wrongKeys) {
    ZUVString plain = "unchanged";
    EXPECT_FALSE(DecryptText(armour, key, &plain)) << key;
    // On failure the output keeps its old value, so callers must look at the result and not at the
    // text.
    EXPECT_EQ(plain.ToStdString(), "unchanged");
  }
}

TEST(EncryptedValueTest, DamagedPrefixOrShortTextFails) {
  ZUVString cipherText = EncryptWithPrefix("secret", kDefaultPreferencesCipherKey, kPrefix.data());
  for (uint32_t position = 0; position < kCipherPrefixSize; ++position) {
    ZUVString damaged = cipherText;
    // Flips one bit. A change in the first eight bytes alters the input of the block encryption
    // that masks the check bytes, so the repeated prefix bytes no longer agree.
    damaged.SetChar(position, char(damaged.GetChar(position) ^ 0x10));
    ZUVString plain;
    EXPECT_FALSE(DecryptText(Base64Encode(damaged, "\r\n"), kDefaultPreferencesCipherKey, &plain))
        << position;
  }
  ZUVString plain;
  // Nine bytes are one short of the ten that prefix and check bytes take.
  EXPECT_FALSE(DecryptText(Base64Encode(cipherText.Substring(0, 9), "\r\n"),
                           kDefaultPreferencesCipherKey, &plain));
  EXPECT_FALSE(DecryptText("QUJD", kDefaultPreferencesCipherKey, &plain));  // 3 bytes
  // Exactly the prefix and check bytes: a valid, empty plain text.
  ASSERT_TRUE(DecryptText(Base64Encode(cipherText.Substring(0, 10), "\r\n"),
                          kDefaultPreferencesCipherKey, &plain));
  EXPECT_TRUE(plain.IsEmpty());
}

TEST(EncryptedValueTest, DamageAfterTheCheckBytesOnlyGarblesThePlainText) {
  // The mode carries no integrity check beyond the two prefix bytes.
  ZUVString cipherText =
      EncryptWithPrefix("sixteen byte txt", kDefaultPreferencesCipherKey, kPrefix.data());
  // The text starts at byte 10, so byte 12 carries its third character. Cipher feedback passes the
  // flipped bit straight into that character, and the damaged block then feeds the key stream of
  // the following one.
  cipherText.SetChar(12, char(cipherText.GetChar(12) ^ 0x01));
  ZUVString plain;
  ASSERT_TRUE(DecryptCipherText(cipherText, kDefaultPreferencesCipherKey, &plain));
  EXPECT_EQ(plain.GetLength(), 16u);
  EXPECT_EQ(plain.ToStdString().substr(0, 2), "si");
  EXPECT_EQ(plain.GetChar(2), char('x' ^ 0x01));  // the flipped bit shows through
  EXPECT_NE(plain.ToStdString().substr(8), " txt");  // the next block is garbled
}

}  // namespace
}  // namespace zuv
