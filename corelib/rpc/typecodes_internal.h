// The client's value-type codes (its KvType numbering) that the key code of this layer
// works with. Fixed: they travel in make-entry and key-limit rows and are stored in
// schemas. The client's own table of codes lives in the object model, above this layer.
#ifndef KVRPC_TYPECODES_INTERNAL_H
#define KVRPC_TYPECODES_INTERNAL_H

namespace kvrpc::typecode {

enum : int {
  kOid = 1,
  kNull = 4,
  kAudio = 5,
  kImage = 6,
  kVideo = 7,
  kText = 8,
  kChar = 9,
  kBoolean = 10,
  kBooleanList = 11,
  kString = 14,
  kStringList = 15,
  kDouble = 18,
  kDoubleList = 19,
  kFloat = 22,
  kFloatList = 23,
  kDate = 26,
  kDateList = 27,
  kTimestamp = 30,
  kTimestampList = 31,
  kInterval = 34,
  kIntervalList = 35,
  kByte = 38,
  kBytes = 39,
  kShort = 42,
  kShortList = 43,
  kInteger = 46,
  kIntegerList = 47,
  kLong = 50,
  kLongList = 51,
  kNumeric = 54,
  kNumericList = 55,
};

}  // namespace kvrpc::typecode

#endif
