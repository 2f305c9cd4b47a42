/* 8-bit text functions that do not depend on the locale: ASCII-only case
 * folding and comparison, bounded copies, duplication and integer parsing.
 *
 * Folding touches A to Z and a to z only; comparisons compare the folded
 * characters as signed 8-bit values. All functions are thread-safe.
 */
#ifndef KVBASE_AOC_H
#define KVBASE_AOC_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"

KV_BEGIN_C

/* Heap copy (malloc) of text, owned by the caller; null when memory is short. */
KV_EXPORT char* aocdup(const char* text);
/* Copies at most n characters, zero-filling the rest of the n, and always
 * stores a terminator at dst[n]. REQUIRES: dst holds n + 1 bytes. */
KV_EXPORT char* aocncpyn_f(char* dst, const char* src, size_t n);
/* Copy the whole text folded to lower (upper) case, terminated; dst. */
KV_EXPORT char* aoctolower(char* dst, const char* src);
KV_EXPORT char* aoctoup(char* dst, const char* src);
/* Copy at most n characters folded; terminated only when src ended before n
 * characters. */
KV_EXPORT char* aocntolower(char* dst, const char* src, size_t n);
KV_EXPORT char* aocntoup(char* dst, const char* src, size_t n);
/* The same, always terminated. REQUIRES: dst holds n + 1 bytes. */
KV_EXPORT char* aocntolowern(char* dst, const char* src, size_t n);
KV_EXPORT char* aocntoupn(char* dst, const char* src, size_t n);
/* Below 0, 0 or above 0: the difference of the first differing folded
 * characters, taken as signed 8-bit values. */
KV_EXPORT int aoccasecmp(const char* a, const char* b);
/* The same over at most n characters; 0 when n characters matched. */
KV_EXPORT int aocncasecmp(const char* a, const char* b, size_t n);
/* Decimal text (leading blanks and a sign allowed, stops at the first
 * non-digit) to a signed 64-bit value. */
KV_EXPORT int64_t aocatoint64(const char* text);
/* Hexadecimal text converted as a signed 32-bit number (saturating at the
 * 32-bit limits) and widened with its sign. */
KV_EXPORT int64_t aochextoint64(const char* text);

KV_END_C

#endif
