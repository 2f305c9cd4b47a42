// Fuzz target of the CSV reader: the scanner over each input, and every field converted
// as each type an import takes, under each order of date parts. No database.
#include <string>

#include "fieldvalues.h"
#include "file_fuzzer.h"
#include "scanner.h"

namespace {

constexpr KvType kTypes[] = {KV_ANY,    KV_AUDIO,  KV_BYTES,     KV_TEXT,     KV_STRING, KV_CHAR,
                             KV_BOOLEAN, KV_DOUBLE, KV_FLOAT,     KV_DATE,     KV_TIMESTAMP,
                             KV_INTERVAL, KV_BYTE,  KV_SHORT,     KV_INTEGER,  KV_LONG,   KV_NUMERIC};

// Folds what the scanner and the conversions gave into 64 bits. The fuzzer keeps an input for
// further bending when this value is new, so it must depend on the input alone.
uint64_t Read(const std::string& input) {
  CsvScanner scanner = CsvScanner::OverText(input);
  uint64_t outcome = 0;
  size_t column = 0;
  // The cap bounds the work on one input, since each field token is converted once for every entry
  // of kTypes.
  for (int tokens = 0; tokens < 200000; ++tokens) {
    const CsvToken token = scanner.Next();
    if (token == kCsvEnd) break;
    if (token == kCsvLineEnd) {
      column = 0;
      continue;
    }
    if (token == kCsvDelimiter) {
      ++column;
      continue;
    }
    // The column picks the rules: column 0 gives {1, 4}, column 1 {2, 2}, column 2 {3, 4} and
    // column 3 {1, 2}, so six columns go through all six pairs.
    const CsvDateRules rules{static_cast<int>(1 + column % 3), column % 2 == 0 ? 4 : 2};
    for (const KvType type : kTypes) {
      const CsvConversion conversion = ConvertCsvField(type, token, scanner.text(), rules);
      // Outcome 2 with token 3 sets bit 29. Different pairs may share a bit, which only makes the
      // signature coarser.
      outcome |= uint64_t{1} << ((static_cast<int>(conversion.outcome) * 13 + token) % 64);
    }
  }
  return outcome ^ (static_cast<uint64_t>(scanner.line() < 16 ? scanner.line() : 16) << 58);
}

}  // namespace

int main(int argc, char** argv) {
  kvfuzz::Target target{"csv",
                        {{"examples", ".csv"}, {"interchange/csv/tests", ".cc", true}},
                        [](const std::string& literal) {
                          return literal.find_first_of(",;\t\n") != std::string::npos;
                        },
                        {",", ";", "\t", "\n", "\"", "'", "\"\"", "\\n", "true", "No", "YES", "12N", "-1.5e3",
                         "2024-01-15", "15/01/2024", "2024-01-15 12:30:00", "1 02:00:00", "0x1F", "255", "256",
                         "9223372036854775807", "-32769", "1e39"},
                        Read};
  return kvfuzz::Main(argc, argv, target);
}
