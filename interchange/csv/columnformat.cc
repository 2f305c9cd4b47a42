// Writing export values by type.
#include "columnformat.h"

#include "kvbase/realtext.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kvcsv/dts.h"
#include "messages.h"
#include "typenames.h"

namespace {

// Room for a printed date, timestamp, interval or numeric.
constexpr size_t kPrintedSize = 64;
constexpr char kIntervalFormat[] = "%s%D %H:%M:%S.%U";

template <typename T>
T Load(const void* value) {
  T copy;
  memcpy(&copy, value, sizeof copy);
  return copy;
}

void AppendHex(const void* value, KvSize size, std::string* out) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  char digits[3];
  for (KvSize i = 0; i < size; ++i) {
    snprintf(digits, sizeof digits, "%2.2X", bytes[i]);
    out->append(digits, 2);
  }
}

// The length of a text value whose `size` bytes end with a terminator of one, two or
// four zero bytes; only bytes inside the value are looked at.
size_t TextLength(const uint8_t* bytes, KvSize size) {
  const auto nonzero = [&](KvSize back) { return size >= back && bytes[size - back] != 0; };
  if (size == 0) return 0;
  if (nonzero(2) || nonzero(3)) return size - 1;
  if (nonzero(4) || nonzero(5)) return size >= 2 ? size - 2 : 0;
  return size >= 4 ? size - 4 : 0;
}

// The date and timestamp letters for the options' date order.
std::string DateParts(const DTStextOptions& options) {
  const std::string y = options.yearDigits < 4 ? "%y" : "%Y";
  const std::string d(1, options.dateDelimiter);
  switch (options.dateOrder) {
    case kDateMDY:
      return "%m" + d + "%D" + d + y;
    case kDateYMD:
      return y + d + "%m" + d + "%D";
    case kDateDMY:
      return "%D" + d + "%m" + d + y;
    default:
      return "%Y" + d + "%m" + d + "%D";
  }
}

}  // namespace

std::string CsvDateFormat(const DTStextOptions& options) { return DateParts(options); }

std::string CsvTimestampFormat(const DTStextOptions& options) {
  const std::string t(1, options.timeDelimiter);
  return DateParts(options) + " %H" + t + "%M" + t + "%S.%U";
}

void AppendQualified(const char* text, size_t length, char qualifier, std::string* out) {
  out->push_back(qualifier);
  for (size_t i = 0; i < length; ++i) {
    // The import reads a backslash as the start of an escape: one of the text's own is
    // written twice, as the qualifier is.
    if (text[i] == qualifier || text[i] == '\\') out->push_back(text[i]);
    out->push_back(text[i]);
  }
  out->push_back(qualifier);
}

int FormatCsvColumn(KvType type, const void* value, KvSize size, int column, const DTSexportOptions& options,
                    std::string* out) {
  char printed[kPrintedSize] = "";
  switch (type) {
    case KV_NULL:
      return DTS_SUCCESS;
    // An empty byte value is two qualifiers: an empty field reads back as null.
    case KV_IMAGE:
    case KV_BYTES:
      if (size == 0) AppendQualified("", 0, options.textQualifier, out);
      AppendHex(value, size, out);
      return DTS_SUCCESS;
    case KV_TEXT:
    case KV_STRING:
      AppendQualified(static_cast<const char*>(value), TextLength(static_cast<const uint8_t*>(value), size),
                      options.textQualifier, out);
      return DTS_SUCCESS;
    case KV_CHAR:
      AppendQualified(static_cast<const char*>(value), 1, options.textQualifier, out);
      return DTS_SUCCESS;
    case KV_BOOLEAN:
      out->append(Load<int32_t>(value) != 0 ? "True" : "False");
      return DTS_SUCCESS;
    // "%11.10lg", with the digits it takes to read back the same value where ten round it.
    case KV_DOUBLE:
      snprintf(printed, sizeof printed, "%s", kv::ExactRealText(Load<double>(value), 'g', 10, false, 11).c_str());
      break;
    case KV_FLOAT:
      snprintf(printed, sizeof printed, "%s", kv::ExactRealText(Load<float>(value), 'g', 10, true, 11).c_str());
      break;
    case KV_DATE:
    case KV_TIMESTAMP: {
      const KvTimestamp time = Load<KvTimestamp>(value);
      // A date has no time of day: it is written as stored, in no time zone.
      const bool as_stored = type == KV_DATE;
      const std::string format = as_stored ? CsvDateFormat(options) : CsvTimestampFormat(options);
      // Every moment of the range has a local text (a day past an end for the first and
      // last hours, which the import reads back); a value that is no moment fails the
      // export, as an empty field would read back as null.
      if (KvTimestampPrint(printed, sizeof printed, format.c_str(), &time, as_stored ? 1 : 0) != STS_KORVANE_SUCCESS) {
        return kvcsv::ClientCheck(STS_KORVANE_INVALID_TIMESTAMP);
      }
      break;
    }
    case KV_INTERVAL: {
      const KvInterval interval = Load<KvInterval>(value);
      if (KvIntervalPrint(printed, sizeof printed, kIntervalFormat, &interval) != STS_KORVANE_SUCCESS) {
        return kvcsv::ClientCheck(STS_KORVANE_INVALID_TIMEINTERVAL);
      }
      break;
    }
    case KV_BYTE:
      snprintf(printed, sizeof printed, "%d", Load<uint8_t>(value));
      break;
    case KV_SHORT:
      snprintf(printed, sizeof printed, "%d", Load<int16_t>(value));
      break;
    case KV_INTEGER:
      snprintf(printed, sizeof printed, "%d", Load<int32_t>(value));
      break;
    case KV_LONG:
      snprintf(printed, sizeof printed, "%" PRId64, Load<int64_t>(value));
      break;
    case KV_NUMERIC: {
      const KvNumeric numeric = Load<KvNumeric>(value);
      KvNumericPrint(printed, sizeof printed, &numeric);
      char* point = strrchr(printed, '.');
      if (point == nullptr || options.decimalSymbol == '.') break;
      // A decimal comma is a delimiter to the import outside quotes: the number is quoted.
      *point = options.decimalSymbol;
      AppendQualified(printed, strlen(printed), options.textQualifier, out);
      return DTS_SUCCESS;
    }
    default: {
      const char* words = kvcsv::MediaTypeWords(type);
      if (words == nullptr) words = kvcsv::CompositeTypeWords(type);
      if (words == nullptr) return DTS_SUCCESS;  // any other type writes nothing
      return DTSFormatMessage(DTS_CLIENT_ERROR, "Column %d: Type %s is not supported for export", column, words);
    }
  }
  out->append(printed);
  return DTS_SUCCESS;
}
