// Password hash: the DES core against published vectors and the system's
// crypt(3), and the properties of the 27-pass hash the server expects.
#include "kvbase/kvcrypt.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace kvcrypt_test {

using kvbase::KvCryptPasses;
using kvbase::KvDesEncrypt;

// Takes the number of passes, so that the same code can be compared with the 25 passes of crypt(3)
// and the 27 of kvs_crypt. The extra byte of the buffer is for the terminator, which the
// conversion to std::string needs.
std::string Crypt(const char* password, const char* salt, int passes) {
  char out[KVS_CRYPT_LEN + 1];
  KvCryptPasses(password, salt, passes, out);
  return out;
}

// The system's crypt(3), looked up at run time so that the library itself
// never depends on it. Null when it is not installed.
using CryptFn = char* (*)(const char*, const char*);
CryptFn SystemCrypt() {
  // Static, so the library is opened on the first call and stays open; the function pointer handed
  // out remains valid.
  static void* library = dlopen("libcrypt.so.1", RTLD_NOW);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<CryptFn>(dlsym(library, "crypt"));
}

// Inverse of the crypt alphabet: '.' to '9' are adjacent codes and give 0 to 11, 'A' to 'Z' give
// 12 to 37, 'a' to 'z' give 38 to 63. Other characters are not rejected, so callers must pass
// digits of a hash.
int DigitValue(char c) {
  if (c >= '.' && c <= '9') return c - '.';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 12;
  return c - 'a' + 38;
}

// Turns the 11 digits after the two salt characters back into the 64-bit cipher block. Ten digits
// give 60 bits; the last gives its upper 4, as its lower 2 are padding.
uint64_t DecodeBlock(const std::string& hash) {
  uint64_t block = 0;
  for (int i = 0; i < 11; ++i) {
    const uint64_t value = static_cast<uint64_t>(DigitValue(hash[2 + i]));
    block = i < 10 ? (block << 6) | value : (block << 4) | (value >> 2);
  }
  return block;
}

// Builds the DES key: the low 7 bits of each character go above an empty parity bit, and a short
// password is filled up with zero bytes. "ab" gives 0xC2C4000000000000.
uint64_t KeyOf(const char* password) {
  uint64_t key = 0;
  for (int i = 0, ended = 0; i < 8; ++i) {
    const unsigned char c = ended ? 0 : static_cast<unsigned char>(password[i]);
    // Once the terminator has been seen, no byte beyond it is read.
    ended = ended || c == 0;
    key = (key << 8) | ((c & 0x7Fu) << 1);
  }
  return key;
}

// Packs two salt characters into 12 bits, the first in the low 6. For "ab" the values are 38 and
// 39, giving 38 + 39 * 64 = 2534. The mask brings codes outside the alphabet into 0 to 63.
uint32_t SaltBitsOf(const char* salt) {
  auto value = [](unsigned char c) {
    return static_cast<uint32_t>(c <= 64 ? c - 46 : c <= 96 ? c - 53 : c - 59) & 63u;
  };
  return value(salt[0]) | (value(salt[1]) << 6);
}

TEST(KvCryptTest, DesCoreMatchesPublishedVectors) {
  struct Case {
    uint64_t key, plain, cipher;
  } cases[] = {
      {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
      {0x0E329232EA6D0D73ull, 0x8787878787878787ull, 0x0000000000000000ull},
      {0x0000000000000000ull, 0x0000000000000000ull, 0x8CA64DE9C1B123A7ull},
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x7359B2163E4EDC58ull},
  };
  for (const Case& c : cases) {
    // Salt bits of 0 leave DES unmodified, which is what the published vectors describe.
    EXPECT_EQ(KvDesEncrypt(c.key, c.plain, 0), c.cipher) << std::hex << c.key;
  }
}

// Each password also serves as its own salt, so its first two characters must belong to the crypt
// alphabet for the system's function to accept them.
const char* const kPasswords[] = {"hello", "password", "Korvane1", "ab", "zz9/.Q", "xY", "longpassword123"};

TEST(KvCryptTest, TwentyFivePassesReproduceSystemCrypt) {
  CryptFn crypt = SystemCrypt();
  if (crypt == nullptr) GTEST_SKIP() << "no system crypt(3) to compare with";
  for (const char* password : kPasswords) {
    const std::string salt(password, 2);
    const char* expected = crypt(password, salt.c_str());
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(Crypt(password, password, 25), std::string(expected, KVS_CRYPT_LEN)) << password;
  }
}

TEST(KvCryptTest, ServerHashIsTwoMoreSaltedPassesOverSystemCrypt) {
  CryptFn crypt = SystemCrypt();
  if (crypt == nullptr) GTEST_SKIP() << "no system crypt(3) to compare with";
  for (const char* password : kPasswords) {
    const std::string salt(password, 2);
    uint64_t block = DecodeBlock(crypt(password, salt.c_str()));
    // Each pass encrypts the block left by the one before, so two more passes on the result of 25
    // must give the 27-pass block.
    for (int pass = 0; pass < 2; ++pass) block = KvDesEncrypt(KeyOf(password), block, SaltBitsOf(password));
    const std::string hash = kvs_crypt(password, password);
    EXPECT_EQ(DecodeBlock(hash), block) << password;
    // Guards against a hash that stops at 25 passes.
    EXPECT_NE(hash, std::string(crypt(password, salt.c_str()), KVS_CRYPT_LEN)) << password;
  }
}

TEST(KvCryptTest, HashShape) {
  for (const char* password : kPasswords) {
    const std::string hash = kvs_crypt(password, password);
    ASSERT_EQ(hash.size(), 13u) << password;
    EXPECT_EQ(hash.substr(0, 2), std::string(password, 2));
    for (size_t i = 2; i < hash.size(); ++i) {
      EXPECT_TRUE(std::strchr("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", hash[i]));
    }
    // The last digit carries 4 bits shifted left by 2.
    EXPECT_EQ(DigitValue(hash[12]) & 3, 0);
    // A copy of the first result is compared, because a second call on the same thread writes to
    // the same buffer.
    EXPECT_EQ(hash, kvs_crypt(password, password));
  }
}

TEST(KvCryptTest, OnlyTheFirstEightCharactersCount) {
  // Each result is copied before the next call reuses the buffer.
  const std::string first = kvs_crypt("password1", "password1");
  const std::string second = kvs_crypt("password2", "password2");
  EXPECT_EQ(first, second);
  // The counterpart of the check above: a change in the eighth character must still alter the
  // hash.
  const std::string eighth_differs = kvs_crypt("passwor1", "passwor1");
  EXPECT_NE(eighth_differs, std::string(kvs_crypt("passwor2", "passwor2")));
}

TEST(KvCryptTest, OneCharacterPasswordUsesItsTerminatorAsSalt) {
  const std::string hash = kvs_crypt("a", "a");
  EXPECT_EQ(hash.substr(0, 2), "aa");
  // The terminator maps to 6 bits like any character (0 - 46 = 18 mod 64),
  // which is not the salt "aa" would give.
  EXPECT_NE(hash.substr(2), std::string(kvs_crypt("a", "aa")).substr(2));
  // 'G' has code 71, and 71 - 53 = 18, the same 6 bits as the terminator. Only the text after the
  // salt can match, since the salt itself is written differently.
  EXPECT_EQ(hash.substr(2), Crypt("a", "aG", 27).substr(2));
}

TEST(KvCryptTest, EmptyPasswordStillGivesThirteenCharacters) {
  const std::string hash = kvs_crypt("", "");
  EXPECT_EQ(hash.size(), 13u);
  EXPECT_EQ(hash.substr(0, 2), "GG");
  EXPECT_EQ(kvs_crypt(nullptr, "ab"), nullptr);
  EXPECT_EQ(kvs_crypt("ab", nullptr), nullptr);
}

TEST(KvCryptTest, EveryCharacterMapsToSaltBits) {
  // Characters outside the crypt alphabet fall into the neighbouring range's
  // mapping: ':' (58) counts as 'A', '[' (91) as 'a', '~' (126) as 'C' + 64.
  const struct {
    const char* odd;
    const char* plain;
  } cases[] = {{":b", "Ab"}, {"[b", "ab"}, {"b:", "bA"}, {"b[", "ba"}, {"@@", "GG"}};
  for (const auto& c : cases) {
    // The first two characters show the salt, which differs by design, so they are cut off. For
    // "@@" both forms give 18: 64 - 46 and 71 - 53.
    EXPECT_EQ(Crypt("secret", c.odd, 27).substr(2), Crypt("secret", c.plain, 27).substr(2)) << c.odd;
  }
}

TEST(KvCryptTest, ResultBufferIsPerThread) {
  // Kept as a raw pointer on purpose: a copy would not show whether the other thread wrote to this
  // buffer.
  const char* mine = kvs_crypt("alpha", "alpha");
  const std::string before = mine;
  std::string theirs;
  std::thread other([&] { theirs = kvs_crypt("beta", "beta"); });
  other.join();
  EXPECT_EQ(std::string(mine), before);
  // Must come last, as this call reuses the buffer that mine points to.
  EXPECT_EQ(theirs, kvs_crypt("beta", "beta"));
}

}  // namespace kvcrypt_test
