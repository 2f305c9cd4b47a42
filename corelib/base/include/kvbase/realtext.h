// Printed floats and doubles that read back as the same value. A display or file format
// names a C conversion ("%f", "%e", "%.8g" ...); a value its precision would round is
// printed with more digits instead, so that no value changes on its way through a text.
#ifndef KVBASE_REALTEXT_H
#define KVBASE_REALTEXT_H

#include <string>

#include "kvbase/export.h"

namespace kv {

// `value` printed with conversion 'e', 'f' or 'g' at `precision` and field `width` (0:
// none), or, when that text does not read back as the same value (as a float when
// `as_float`), at the first larger precision that does; 'f' goes over to 'g' when no
// precision it can give is exact (small values). Infinities and NaN print as C prints them.
KV_EXPORT std::string ExactRealText(double value, char conversion, int precision, bool as_float, int width = 0);

// Reading a real from the start of a text: as a float when `as_float` (the text rounded
// once, to the nearest float) or as a double; *end (may be null) receives where it ended.
// kRange is a number too large, or one so small that nothing but 0 is left of it; a
// subnormal result is a value of its own.
enum class RealRead { kOk, kInvalid, kRange };
KV_EXPORT RealRead ReadRealText(const char* text, bool as_float, double* value, char** end);

// Whether a double is a float's value by the same rule: finite, at most 3.4028235e38 in
// magnitude, and not a number so small that nothing but 0 is left of it as a float (a
// subnormal float is a value of its own).
KV_EXPORT bool FloatHolds(double value);

}  // namespace kv

#endif  // KVBASE_REALTEXT_H
