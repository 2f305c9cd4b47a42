// A decimal text read as the numeric it writes, whatever precision and scale it is later
// brought to: the one reading of a number's text that the interchange formats share, so
// that every path rounds a value once, in the same place and the same way.
#ifndef KVBASE_NUMERICTEXT_H
#define KVBASE_NUMERICTEXT_H

#include "kvbase/export.h"
#include "kvbase/numeric.h"

namespace kv {

// `text` as a numeric at the precision and scale of its own digits: "12.50" is 12.50 with
// precision 4 and scale 2, " -007 " is -7 with precision 1 and scale 0. Blanks may stand
// around the number, a sign before it, and "." or "," before its fraction. Fraction digits
// past those a numeric holds (16, and 38 digits in all) are dropped. Returns KVS_NUM_OK,
// KVS_NUM_INVALID when the text is no such number, KVS_NUM_OVERFLOW when it has more
// integer digits than a numeric holds; *out is written only on success.
KV_EXPORT int ReadNumericText(const char* text, KvNumeric* out);

}  // namespace kv

#endif  // KVBASE_NUMERICTEXT_H
