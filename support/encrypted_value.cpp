/*
 * Encrypts a text inside a single buffer laid out as prefix, check bytes and zero-padded text, and
 * reverses the process. On the way out a random prefix is drawn, the buffer is encrypted and the
 * result is Base64-armoured; on the way back the armour is removed first and the padding last.
 * Both directions must run the same cipher sequence (ten bytes, resynchronise, then the rest),
 * because in CFB each block's key stream depends on the cipher bytes before it.
 */
#include "support/encrypted_value.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

#include "core/exceptions.h"
#include "support/random_generator.h"
#include "support/text_codecs.h"

namespace zuv {

namespace {

void InitialiseCipherLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libgcrypt expects the version check before other calls, and secure memory has to be disabled
    // before initialisation is declared finished.
    gcry_check_version(nullptr);
    // Another part of the process may have set the library up already.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

// CAST-128 in OpenPGP CFB mode under one key, starting from a zero register.
// Owns the cipher handle.
class CfbCipher {
 public:
  explicit CfbCipher(TextPiece key) {
    InitialiseCipherLibrary();
    uint8_t keyBytes[kCipherKeySize] = {};
    std::memcpy(keyBytes, key.data(), key.size() < kCipherKeySize ? key.size() : kCipherKeySize);
    uint8_t zeros[kCipherBlockSize] = {};
    // The chain stops at the first failure and leaves ok_ false, so the constructor reports
    // nothing itself and every later operation answers false. The sync flag is what allows
    // gcry_cipher_sync to work.
    ok_ = gcry_cipher_open(&handle_, GCRY_CIPHER_CAST5, GCRY_CIPHER_MODE_CFB,
                           GCRY_CIPHER_ENABLE_SYNC) == 0 &&
          gcry_cipher_setkey(handle_, keyBytes, sizeof keyBytes) == 0 &&
          gcry_cipher_setiv(handle_, zeros, sizeof zeros) == 0;
    std::memset(keyBytes, 0, sizeof keyBytes);
  }
  // A copy would close the same handle twice.
  CfbCipher(const CfbCipher&) = delete;
  CfbCipher& operator=(const CfbCipher&) = delete;
  ~CfbCipher() { gcry_cipher_close(handle_); }  // accepts a null handle

  bool Encrypt(uint8_t* bytes, size_t length) {
    return ok_ && gcry_cipher_encrypt(handle_, bytes, length, nullptr, 0) == 0;
  }
  bool Decrypt(uint8_t* bytes, size_t length) {
    return ok_ && gcry_cipher_decrypt(handle_, bytes, length, nullptr, 0) == 0;
  }
  // The register takes the last 8 cipher bytes, aligned to a block again.
  bool Resynchronise() { return ok_ && gcry_cipher_sync(handle_) == 0; }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
  bool ok_ = false;
};

}  // namespace

ZUVString EncryptWithPrefix(TextPiece plainText, TextPiece key, const uint8_t* prefix) {
  // Rounds up to whole blocks: 13 bytes give 20 / 8 * 8 = 16, while 16 bytes stay 16.
  uint32_t padded = (plainText.size() + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
  ZUVString cipherText;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(cipherText.BeginDirectWrite(kCipherPrefixSize + padded));
  std::memcpy(bytes, prefix, kCipherBlockSize);
  bytes[8] = prefix[6];
  bytes[9] = prefix[7];
  std::memcpy(bytes + kCipherPrefixSize, plainText.data(), plainText.size());
  std::memset(bytes + kCipherPrefixSize + plainText.size(), 0, padded - plainText.size());

  CfbCipher cipher(key);
  // Ten bytes end in mid-block; resynchronising loads cipher bytes 2 to 9 into the register, so
  // the text starts on a fresh block.
  bool encrypted = cipher.Encrypt(bytes, kCipherPrefixSize) && cipher.Resynchronise() &&
                   cipher.Encrypt(bytes + kCipherPrefixSize, padded);
  cipherText.EndDirectWrite(int32_t(kCipherPrefixSize + padded));
  // Never hand out an unencrypted or empty text in place of a cipher text.
  if (!encrypted) throw ZUVException();
  return cipherText;
}

bool DecryptCipherText(TextPiece cipherText, TextPiece key, ZUVString* plainText) {
  if (cipherText.size() < kCipherPrefixSize) return false;
  ZUVString work;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(work.BeginDirectWrite(cipherText.size()));
  std::memcpy(bytes, cipherText.data(), cipherText.size());
  CfbCipher cipher(key);
  // The check bytes are compared once the first ten bytes are decrypted, so a mismatch skips the
  // rest.
  bool decrypted = cipher.Decrypt(bytes, kCipherPrefixSize) && bytes[6] == bytes[8] &&
                   bytes[7] == bytes[9] && cipher.Resynchronise() &&
                   cipher.Decrypt(bytes + kCipherPrefixSize, cipherText.size() - kCipherPrefixSize);
  work.EndDirectWrite(int32_t(cipherText.size()));
  if (!decrypted) return false;
  work.RemoveFirst(kCipherPrefixSize);
  *plainText = work;
  return true;
}

ZUVString EncryptText(TextPiece plainText, TextPiece key) {
  if (plainText.empty()) return ZUVString();
  RandomGenerator& random = RandomGenerator::Shared();
  uint8_t prefix[kCipherBlockSize];
  for (int word = 0; word < 2; ++word) {
    uint32_t value = random.Next();
    // Most significant byte first: 0x01020304 is stored as 1, 2, 3, 4.
    for (int i = 0; i < 4; ++i) prefix[4 * word + i] = uint8_t(value >> (24 - 8 * i));
  }
  ZUVString cipherText = EncryptWithPrefix(plainText, key, prefix);
  if (cipherText.IsEmpty()) return cipherText;
  return Base64Encode(TextPiece(cipherText), "\r\n");
}

bool DecryptText(TextPiece armouredText, TextPiece key, ZUVString* plainText) {
  if (armouredText.empty()) {
    plainText->Clear();
    return true;
  }
  ZUVString decrypted;
  if (!DecryptCipherText(Base64Decode(armouredText), key, &decrypted)) return false;
  // The padding length is not stored, so "abc" comes back with five zero bytes to strip.
  decrypted.TrimTrailingChar('\0');
  *plainText = decrypted;
  return true;
}

}  // namespace zuv
