// Import's conversion of one CSV field into a value of its attribute's type. Pure: the
// loader stores the result (or reports its refusal) through the client interface.
#ifndef KVCSV_FIELDVALUES_H
#define KVCSV_FIELDVALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "korvane.h"
#include "scanner.h"

// How dates are read: dateOrder (1 month-day-year, 2 year-month-day, 3 day-month-year) and
// the digits of a year at the start of a year-month-day date.
struct CsvDateRules {
  int dateOrder = 2;
  int yearDigits = 4;
};

// A value in the form the client interface takes.
struct CsvFieldValue {
  KvType type = KV_NULL;
  union Scalar {
    int32_t integer;  // also booleans
    int16_t shortint;
    int64_t longint;
    double dbl;
    float flt;
    uint8_t byte;
    char character;
    KvTimestamp time;  // dates and timestamps
    KvInterval interval;
    KvNumeric numeric;
  } scalar{};
  std::string text;            // strings and texts
  std::vector<uint8_t> bytes;  // bytes and media values (rank 1)

  bool HasElements() const;  // a byte string or media value, set with rank 1
  void* Data();              // what Kv_SetValue takes
};

enum class CsvConvert {
  kValue,          // value is set
  kBadField,       // the text does not read as the type: warn and discard the line
  kRefused,        // a value the type cannot hold (a number beyond its range): stop
  kCharTooLong,    // a text of more than one character for a char: stop
  kUnsupported,    // a type import does not take
};

struct CsvConversion {
  CsvConvert outcome = CsvConvert::kValue;
  CsvFieldValue value;
  const char* type_word = "";  // kBadField: the type read, as the warning names it
  bool numeric = false;        // kBadField: the warning says "numeric input"
  const char* refusal = "";    // kRefused: why ("Byte out of range", "Short out of range" ...)
};

// Converts `text` (the text of a token of kind `token`) for an attribute of
// `attribute_type`. Dates are read by position by `rules`; timestamps are local time;
// numerics as the text writes them (the client brings them to the attribute's precision
// and scale). A text that is no value of the type is a bad field; a number beyond the
// type's range, or a text of more than one character for a char, is refused, with the
// refusal texts of the XML format.
CsvConversion ConvertCsvField(KvType attribute_type, CsvToken token, const std::string& text,
                              const CsvDateRules& rules);

// The year, month and day of a date text read by position (no separator is examined); a
// year of fewer than four digits gets 2000 added. False when a part is not digits or the
// date does not exist; `local_time` (the date of a timestamp, read in local time) also
// takes the days next to the range, 0000-12-31 and 8164-01-01, where the local times of
// its first and last moments may fall.
bool ExtractCsvDate(const std::string& text, const CsvDateRules& rules, KvTimestamp* date, bool local_time = false);

#endif  // KVCSV_FIELDVALUES_H
