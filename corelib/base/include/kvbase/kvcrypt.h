/* Password hashing: the DES-based hash that the client sends in place of a password.
 *
 * The hash is fixed bit for bit because the data server compares it with the
 * hash it stores: traditional DES crypt(3) with 27 encryption passes instead of
 * 25. Callers pass the password as its own salt.
 *
 * Threading: kvs_crypt returns a buffer private to the calling thread, so
 * connects on different threads never see each other's hash. The buffer stays
 * valid until the same thread calls kvs_crypt again. */
#ifndef KVBASE_KVCRYPT_H
#define KVBASE_KVCRYPT_H

#include "kvbase/export.h"

/* Length of a hash without its terminator: 2 salt characters and 11 digits. */
#define KVS_CRYPT_LEN 13

KV_BEGIN_C

/* Hashes `password` (its first 8 characters, 7 bits each) with the first two
 * characters of `salt` (a missing second character counts as the terminator,
 * and the output then shows the first character twice). Returns a pointer to
 * a 13-character text in thread-local storage, overwritten by the thread's next
 * call; null when either argument is null. An empty salt (an empty password)
 * takes two terminators as salt and prints them as "GG", the digit of their
 * 6-bit value, so the result is still 13 visible characters. */
KV_EXPORT char* kvs_crypt(const char* password, const char* salt);

KV_END_C

#ifdef __cplusplus
#include <cstdint>

namespace kvbase {

/* Reentrant core of kvs_crypt with a selectable pass count (27 for the hash the
 * server expects; 25 reproduces the standard crypt(3)). Writes 13 characters
 * and a terminator into `out`. */
void KvCryptPasses(const char* password, const char* salt, int passes, char out[KVS_CRYPT_LEN + 1]);

/* One DES block encryption of `block` under the 64-bit `key` (FIPS 46 bit
 * order: bit 1 is the most significant bit; parity bits ignored). `salt_bits`
 * exchanges expansion bits i and i+24 for every bit i set among the low 12, as
 * crypt(3) does; 0 gives plain DES. */
uint64_t KvDesEncrypt(uint64_t key, uint64_t block, uint32_t salt_bits);

/* Encrypts a block of 64 zero bits `passes` times in a row, each pass
 * encrypting the previous output, under one key and salt. */
uint64_t KvDesEncryptRepeated(uint64_t key, uint32_t salt_bits, int passes);

}  // namespace kvbase
#endif

#endif
