// Fuzz target of the object editor's value literals: each input counted, and then filled,
// as every list type the editor reads. No database.
#include <string>

#include "file_fuzzer.h"
#include "kveditor/literal_state.h"

namespace {

// The position of a type is its bit number in the outcome of Read. Counting uses bits from 0 and
// filling bits from 16, so more than 16 types would make the two overlap.
constexpr KvType kTypes[] = {KV_BYTES,        KV_SHORT_LIST,   KV_INTEGER_LIST,  KV_INTEGER_ARRAY,
                             KV_LONG_LIST,    KV_BOOLEAN_LIST, KV_STRING_LIST,   KV_STRING_ARRAY,
                             KV_DOUBLE_LIST,  KV_FLOAT_LIST,   KV_NUMERIC_LIST,  KV_DATE_LIST,
                             KV_TIMESTAMP_LIST, KV_INTERVAL_LIST, KV_INTEGER};

uint64_t Read(const std::string& input) {
  uint64_t outcome = 0;
  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    kveditor::LiteralState literal;
    literal.StartCounting(input, kTypes[i]);
    // A type that fails the counting pass is not filled and adds nothing. One that passes is
    // started again on the same object with the same input and type; for i = 2, success in both
    // passes sets bits 2 and 18.
    if (literal.ParseLiteral() != 0) continue;
    outcome |= uint64_t{1} << i;
    literal.StartFilling(input, kTypes[i]);
    if (literal.ParseLiteral() == 0) outcome |= uint64_t{1} << (16 + i);
    // Ranks are summed over the types from bit 40 up, clear of the success bits: three types of
    // rank 2 leave 6 there.
    outcome += static_cast<uint64_t>(literal.rank()) << 40;
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  kvfuzz::Target target{"literal",
                        {{"gui/editor/core/tests", ".cc", true}},
                        [](const std::string& literal) { return literal.find('{') != std::string::npos; },
                        {"{", "}", ",", "{}", "{{", "}}", "\"", "NULL", "TRUE", "false", "0", "1", "-1", "+5",
                         "1.5", "1.5e3", "-2e-3", "5.", "1.-5", "2024-01-15", "2024-01-15 12:30:00",
                         "2024-01-15 23:59:59.000001", "1 02:00:00", "-3 00:00:01.500000", "ASCEND", "DESCEND",
                         "SIZEOF TYPE", "9223372036854775808", "2147483648", "32768", "256", "1e400"},
                        Read};
  return kvfuzz::Main(argc, argv, target);
}
