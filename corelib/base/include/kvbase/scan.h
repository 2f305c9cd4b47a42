/* Field scanner: splits a text into the fields between one separator character.
 *
 * The scanner keeps only a position inside the caller's text, which must stay
 * unchanged and alive until the scan ends. Each scan_state serves one thread. */
#ifndef KVBASE_SCAN_H
#define KVBASE_SCAN_H

#include <stddef.h>

#include "kvbase/export.h"

typedef struct scan_state {
  char separator;       /* the character that ends a field */
  const char* position; /* start of the next field; null once the text is used up */
} scan_state;

KV_BEGIN_C

/* Starts scanning `text` (null scans nothing). */
KV_EXPORT void scan_init(scan_state* state, char separator, const char* text);

/* Copies the next field into `destination` and returns it; null when the text
 * is used up. Empty fields come back as empty texts ("a::b" gives "a", "", "b";
 * "a:" gives "a" and ""). A field longer than size - 1 characters is cut, and
 * the copy is always terminated; the scan still moves past the whole field.
 * Returns null, without moving, for a null destination or a size of 0. */
KV_EXPORT char* scan_get(scan_state* state, char* destination, size_t size);

KV_END_C

#endif
