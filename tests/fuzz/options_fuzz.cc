// Fuzz target of kv_dts's options reader: each input read as an options file, for an
// import and for an export. No database.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "file_fuzzer.h"
#include "kvcsv/dts.h"
#include "options.h"

namespace {

// Built on the first call and kept, so Read rewrites one file for each input and main removes that
// same file at the end.
std::string Path() {
  static const std::string path = "/tmp/kv-options-fuzz-" + std::to_string(getpid()) + ".xml";
  return path;
}

uint64_t Read(const std::string& input) {
  // Opening with "wb" empties the file first, so no tail of a longer earlier input is left behind
  // a shorter one.
  if (FILE* file = std::fopen(Path().c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), file);
    std::fclose(file);
  }
  DTSoptions import;
  const int imported = import.LoadImportOptions(Path(), "/data/people.csv");
  // A second object, so that nothing the import load set can show up among the export options
  // compared below.
  DTSoptions exported;
  const int exported_status = exported.LoadExportOptions(Path());
  // Which options the file changed.
  const DTSimportOptions& in = import.import_options();
  const DTSexportOptions& out = exported.export_options();
  // The order fixes the bits: entry i becomes bit 16 + i of the outcome, so textQualifier, entry
  // 9, is bit 25. Entries without a comparison count as changed when they are not zero.
  const int changed[] = {in.memoryTransport,   in.transportBufferSize != 128, in.objectsPerTransaction != 1024,
                         in.accessForUpdate,   in.commitTransaction,          in.discardInvalidRows,
                         in.removeDuplicates,  in.fieldName,                  in.fieldDelimiter != ',',
                         in.textQualifier != '"', in.dateOrder != kDateYMD,  in.yearDigits != 4,
                         in.dateDelimiter != '-', in.timeDelimiter != ':',  in.decimalSymbol != '.',
                         in.className.has_value(), out.selectStmt.has_value(), out.booleanSymbol != 1};
  // The import status starts at bit 0 and the export status at bit 8, below the option bits:
  // statuses 0 and 1 give 256.
  uint64_t outcome = static_cast<uint64_t>(imported) | static_cast<uint64_t>(exported_status) << 8;
  // The test against zero reduces each entry to one bit before the shift; a raw value of 2 would
  // land on the next option's bit. The cast comes first because the 18 entries reach bit 33, past
  // the width of an int.
  for (size_t i = 0; i < sizeof changed / sizeof changed[0]; ++i) outcome |= static_cast<uint64_t>(changed[i] != 0) << (16 + i);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  kvfuzz::Target target{
      "options",
      {{"interchange/csv/tests", ".cc", true}, {"tests/fuzz/seeds/options", ""}},
      [](const std::string& literal) { return literal.find('<') != std::string::npos; },
      {"<DTSconnection>", "</DTSconnection>", "<DTSimport>", "</DTSimport>", "<DTSexport>", "</DTSexport>",
       "<DTSlink>", "<memoryTransport>", "<transportBufferSize>", "<objectsPerTransaction>", "<accessForUpdate>",
       "<discardInvalidRows>", "<removeDuplicates>", "<parseOnly>", "<fieldName>", "<className>",
       "<selectStatement>", "<booleanSymbol>", "<fieldDelimiter>", "<textQualifier>", "<dateOrder>",
       "<yearDigits>", "<dateDelimiter>", "<timeDelimiter>", "<decimalSymbol>", "{tab}", "MDY", "yes", "NO",
       "1024",
       "<?xml version=\"1.0\"?>", "<options>", "</options>", "&amp;", "<!DOCTYPE o [<!ELEMENT o ANY>]>"},
      Read};
  // The status is held back so that the temporary file can be removed before the program returns
  // it.
  const int status = kvfuzz::Main(argc, argv, target);
  unlink(Path().c_str());
  return status;
}
