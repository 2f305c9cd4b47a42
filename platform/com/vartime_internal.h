// What the value conversions share with the DATE functions.
#ifndef KVCOM_VARTIME_INTERNAL_H
#define KVCOM_VARTIME_INTERNAL_H

#include "kvcom/types.h"

namespace kv::com {

// True for a real date of the years 100 to 9999 with a real time of day.
bool ValidSystemTime(const SYSTEMTIME& t);

}  // namespace kv::com

#endif  // KVCOM_VARTIME_INTERNAL_H
