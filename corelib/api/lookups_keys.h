// Packed key texts: index key values given as one buffer of texts, turned into the typed
// key values that the index lookups and index streams take.
//
// A packed buffer holds, for each criterion in order: one byte with the criterion's value
// type code, a 16-bit length in the machine's byte order, then that many bytes. A
// criterion whose type code and length are both 0 has no value (its key pointer stays
// null, so the criterion is unbounded).
//
// Threading: none; a context serves one thread at a time.
#ifndef KORVANE_API_LOOKUPS_KEYS_H
#define KORVANE_API_LOOKUPS_KEYS_H

#include <cstddef>

#include "korvane.h"

// The converted key values of one key. Every value points into this record's own areas
// (texts are copied and terminated, never pointed at in the caller's buffer), so the
// record must outlive the use of `values`.
struct KvKeyTextValues {
  // Room for the largest converted value: a 256-byte key text and two terminator bytes
  // (a UTF-16 text needs two), rounded up to whole 8-byte words.
  static constexpr size_t kAreaSize = 264;

  void* values[KV_MAX_CRITERIA] = {};  // null: no value for the criterion
  alignas(8) unsigned char areas[KV_MAX_CRITERIA][kAreaSize] = {};
};

// Converts the packed texts of the first `criteria` criteria (at most KV_MAX_CRITERIA) of
// the index `index` into *out; a null `texts` leaves every value null. A numeric text is
// read with all its digits (the key made of it rounds it to the criterion's scale, as a
// stored value is rounded); a text ends at its first zero byte, as a C text does.
// Fails, with the thread's error record set, with the parse failure of a date,
// timestamp, interval or numeric text, with INVALSTRINGSIZE for a numeric text longer
// than 27 characters, with INVALATTSIZE naming the length, the criterion and the index
// for a char text of more than one character, or with the failure of loading the index
// to name them.
KvStatus KvCtxConvertKeyTexts(KvContext* ctx, KvOid index, const char* texts, KvSize criteria,
                              KvKeyTextValues* out);

#endif  // KORVANE_API_LOOKUPS_KEYS_H
