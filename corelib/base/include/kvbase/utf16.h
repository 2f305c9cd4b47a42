/* 16-bit character strings: little-endian code units ending with a zero unit.
 * Lengths are counted in bytes. Strings need not be 2-byte aligned.
 */
#ifndef KVBASE_UTF16_H
#define KVBASE_UTF16_H

#include <stddef.h>
#include <stdint.h>

#include "kvbase/export.h"

KV_BEGIN_C

typedef uint16_t utf16;

/* Length in bytes up to the zero unit, at most limit (an odd limit counts as
 * one less). Reads no byte at or past limit. */
KV_EXPORT size_t utf16strlen(const utf16* s, size_t limit);
/* Heap copy (malloc) including the zero unit, owned by the caller; null when
 * memory is short. */
KV_EXPORT utf16* utf16dup(const utf16* s);
/* Compare unit by unit up to the zero unit: below 0, 0 or above 0 (the
 * difference of the first differing units). */
KV_EXPORT int utf16strcmp(const utf16* a, const utf16* b);
/* The same with ASCII letters folded to lower case. */
KV_EXPORT int utf16casecmp(const utf16* a, const utf16* b);

KV_END_C

#endif
