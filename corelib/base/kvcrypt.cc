// The password hash sent to the data server: salted DES crypt with 27 passes.
#include "kvbase/kvcrypt.h"

#include <cstdint>

namespace kvbase {
namespace {

// Fixed by the hashes the server stores; crypt(3) itself makes 25 passes.
constexpr int kServerPasses = 27;

// Maps a salt character to 6 bits; every character gives some value.
uint32_t SaltValue(unsigned char c) {
  int value;
  if (c <= 64) {
    value = c - 46;
  } else if (c <= 96) {
    value = c - 53;
  } else {
    value = c - 59;
  }
  return static_cast<uint32_t>(value) & 0x3Fu;
}

char CryptDigit(unsigned value) {
  if (value < 12) return static_cast<char>('.' + value);
  if (value < 38) return static_cast<char>('A' + value - 12);
  return static_cast<char>('a' + value - 38);
}

// The first 8 characters, 7 bits each, in the high bits of the key bytes (the
// low bit of every byte is DES parity and is ignored).
uint64_t KeyFromPassword(const char* password) {
  uint64_t key = 0;
  bool ended = false;
  for (int i = 0; i < 8; ++i) {
    unsigned char c = 0;
    if (!ended) {
      c = static_cast<unsigned char>(password[i]);
      ended = c == 0;
    }
    key = (key << 8) | ((c & 0x7Fu) << 1);
  }
  return key;
}

}  // namespace

void KvCryptPasses(const char* password, const char* salt, int passes, char out[KVS_CRYPT_LEN + 1]) {
  const unsigned char first = static_cast<unsigned char>(salt[0]);
  // A one-character password ends at its terminator: never read past it.
  const unsigned char second = first == 0 ? 0 : static_cast<unsigned char>(salt[1]);
  const uint32_t salt_bits = SaltValue(first) | (SaltValue(second) << 6);

  const uint64_t result = KvDesEncryptRepeated(KeyFromPassword(password), salt_bits, passes);

  out[0] = first != 0 ? static_cast<char>(first) : CryptDigit(SaltValue(first));
  out[1] = second != 0 ? static_cast<char>(second) : out[0];
  // 11 digits of 6 bits, most significant first; the last holds 4 bits shifted
  // left by 2.
  for (int i = 0; i < 11; ++i) {
    const int shift = 58 - 6 * i;
    const unsigned value = shift >= 0 ? static_cast<unsigned>(result >> shift) & 0x3Fu
                                      : static_cast<unsigned>(result << -shift) & 0x3Fu;
    out[2 + i] = CryptDigit(value);
  }
  out[KVS_CRYPT_LEN] = '\0';
}

}  // namespace kvbase

char* kvs_crypt(const char* password, const char* salt) {
  // One result per thread, so that concurrent connects never exchange hashes.
  thread_local char result[KVS_CRYPT_LEN + 1];
  if (password == nullptr || salt == nullptr) return nullptr;
  kvbase::KvCryptPasses(password, salt, kvbase::kServerPasses, result);
  return result;
}
