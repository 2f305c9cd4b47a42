// The words that name the value types the CSV jobs refuse ("Integer List", "Audio").
#ifndef KVCSV_TYPENAMES_H
#define KVCSV_TYPENAMES_H

#include "korvane.h"

namespace kvcsv {

// The words of a list or array type, or null for a scalar type.
const char* CompositeTypeWords(KvType type);

// The words of audio and video, or null for any other type.
const char* MediaTypeWords(KvType type);

}  // namespace kvcsv

#endif  // KVCSV_TYPENAMES_H
