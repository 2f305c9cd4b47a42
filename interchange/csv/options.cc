// Option defaults and the options-file reader.
#include "options.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "kvcsv/dts.h"
#include "kvxml/document.h"
#include "messages.h"
#include "xmlfile.h"

namespace {

// The text of the first value element named `name` in a section, or none.
std::optional<std::string> OptionText(const XMLRefNode& section, const char* name) {
  // FindText hands over a C string that the caller must free, so it is copied into a std::string
  // before the release.
  char* found = section.FindText(name);
  if (found == nullptr) return std::nullopt;
  std::string text(found);
  free(found);
  return text;
}

bool Is(const std::string& value, const char* word) { return strcasecmp(value.c_str(), word) == 0; }

// The first value wins: an option that already has one is left alone, whether it came from an
// earlier section or was set by the caller before the file was read. Options read through
// ReadChoice work the other way round, a later section replacing an earlier one.
void ReadFirst(const XMLRefNode& section, const char* name, std::optional<std::string>* option) {
  if (option->has_value()) return;
  if (auto value = OptionText(section, name)) *option = std::move(value);
}

// The value read as a whole decimal number; false for any other text.
bool WholeNumber(const std::string& value, long* number) {
  // strtol reads nothing from an empty text and leaves end at its terminator, so without this test
  // "" would pass as 0.
  if (value.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but never clears it, so an old error would otherwise
  // refuse a good number.
  errno = 0;
  *number = strtol(value.c_str(), &end, 10);
  // Text left after the digits refuses the value: "64x" stops at the x, and "64 " at the blank.
  // Leading blanks and a sign are taken by strtol itself, so " 64" passes.
  return errno == 0 && *end == '\0';
}

template <typename T>
using Choice = DTSoptions::Choice<T>;

// In this and the following tables the words serve twice: they are matched without case, and they
// are listed in table order in the message that refuses another value. A new word therefore needs
// no change to the message.
constexpr Choice<int> kFlags[] = {{"YES", 1}, {"NO", 0}, {"TRUE", 1}, {"FALSE", 0}, {"1", 1}, {"0", 0}};
constexpr Choice<int> kBufferSizes[] = {{"64", 64}, {"128", 128}, {"256", 256}, {"512", 512}};
// The tab is written as the word {tab} in the options file; the other delimiters stand for
// themselves.
constexpr Choice<char> kDelimiters[] = {{",", ','}, {";", ';'}, {"{tab}", '\t'}};
constexpr Choice<char> kQualifiers[] = {{"\"", '"'}, {"'", '\''}};
constexpr Choice<int> kDateOrders[] = {{"MDY", kDateMDY}, {"YMD", kDateYMD}, {"DMY", kDateDMY}};
constexpr Choice<int> kYearDigits[] = {{"2", 2}, {"4", 4}};
constexpr Choice<char> kDateDelimiters[] = {{"-", '-'}, {"/", '/'}};
constexpr Choice<char> kTimeDelimiters[] = {{":", ':'}};
constexpr Choice<char> kDecimalSymbols[] = {{".", '.'}, {",", ','}};
constexpr Choice<int> kBooleanSymbols[] = {{"True", 1}, {"Yes", 2}, {"1", 3}};

// Smallest and largest number of objects per transaction an options file may set.
constexpr long kMinObjectsPerTransaction = 64;
// Refuse's text in ApplyConnection repeats both limits as literals, so a change here must be made
// there too.
constexpr long kMaxObjectsPerTransaction = 100000;

}  // namespace

// A value an option does not take is refused, naming what it takes: an options file is
// never half read.
void DTSoptions::Refuse(const char* name, const std::string& value, const std::string& taken) {
  // Only the first refusal is kept, while reading goes on. For yearDigits set to 3 it reads:
  // option yearDigits "3" is not taken: "2" or "4".
  if (refusal_.empty()) refusal_ = "option " + std::string(name) + " \"" + value + "\" is not taken: " + taken + ".";
}

// Gives nothing both for a missing element and for a value that is not in the table; the second
// case also leaves a text in refusal_, which is how ReadOptionsFile tells them apart. N is deduced
// from the table, so a table must be passed as an array and not as a pointer.
template <typename T, size_t N>
std::optional<T> DTSoptions::ReadChoice(const XMLRefNode& section, const char* name,
                                        const Choice<T> (&choices)[N]) {
  const auto value = OptionText(section, name);
  if (!value) return std::nullopt;
  std::string taken;
  for (size_t i = 0; i < N; ++i) {
    if (Is(*value, choices[i].word)) return choices[i].value;
    // Builds the list as it goes, with "or" before the last word: the buffer sizes give "64",
    // "128", "256" or "512". It is used only when the loop ends without a match.
    taken += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + "\"" + choices[i].word + "\"";
  }
  Refuse(name, *value, taken);
  return std::nullopt;
}

template <typename T, size_t N>
void DTSoptions::ReadChoice(const XMLRefNode& section, const char* name, const Choice<T> (&choices)[N], T* option) {
  // A missing or refused value leaves *option as it was, which is the default or what an earlier
  // section set.
  if (const auto value = ReadChoice(section, name, choices)) *option = *value;
}

// The two transport options go to the import and the export alike, while the rest of the section
// concerns the import alone. The link's options are not touched by an options file.
void DTSoptions::ApplyConnection(const XMLRefNode& section) {
  if (const auto flag = ReadChoice(section, "memoryTransport", kFlags)) {
    import_.memoryTransport = export_.memoryTransport = *flag;
  }
  if (const auto size = ReadChoice(section, "transportBufferSize", kBufferSizes)) {
    import_.transportBufferSize = export_.transportBufferSize = *size;
  }
  if (const auto value = OptionText(section, "objectsPerTransaction")) {
    long count = 0;
    // The range is tested on the long, before the cast, so the value is sure to fit an int.
    if (WholeNumber(*value, &count) && count >= kMinObjectsPerTransaction && count <= kMaxObjectsPerTransaction) {
      import_.objectsPerTransaction = static_cast<int>(count);
    } else {
      Refuse("objectsPerTransaction", *value, "a whole number from 64 to 100000");
    }
  }
  ReadChoice(section, "accessForUpdate", kFlags, &import_.accessForUpdate);
  ReadChoice(section, "discardInvalidRows", kFlags, &import_.discardInvalidRows);
  ReadChoice(section, "removeDuplicates", kFlags, &import_.removeDuplicates);
  // The option is the reverse of the field it sets: parseOnly YES reads as 1 and gives
  // commitTransaction 0, NO gives 1, and without the element the field keeps its value.
  if (const auto parse_only = ReadChoice(section, "parseOnly", kFlags)) import_.commitTransaction = !*parse_only;
}

// Works on the base record shared by import and export, so each keeps its own copy of the layout:
// a fieldDelimiter in DTSimport does not change the export's.
void DTSoptions::ApplyText(const XMLRefNode& section, DTStextOptions* options) {
  ReadFirst(section, "className", &options->className);
  ReadChoice(section, "fieldName", kFlags, &options->fieldName);
  ReadChoice(section, "fieldDelimiter", kDelimiters, &options->fieldDelimiter);
  ReadChoice(section, "textQualifier", kQualifiers, &options->textQualifier);
  ReadChoice(section, "dateOrder", kDateOrders, &options->dateOrder);
  ReadChoice(section, "yearDigits", kYearDigits, &options->yearDigits);
  ReadChoice(section, "dateDelimiter", kDateDelimiters, &options->dateDelimiter);
  ReadChoice(section, "timeDelimiter", kTimeDelimiters, &options->timeDelimiter);
  ReadChoice(section, "decimalSymbol", kDecimalSymbols, &options->decimalSymbol);
}

void DTSoptions::ApplyExport(const XMLRefNode& section) {
  ApplyText(section, &export_);
  ReadFirst(section, "selectStatement", &export_.selectStmt);
  ReadChoice(section, "booleanSymbol", kBooleanSymbols, &export_.booleanSymbol);
}

// Sections are applied in document order, their names compared without case, and one with another
// name is passed over without a message. A section that appears twice is applied twice.
void DTSoptions::ApplyElement(const XMLElement& element) {
  for (int i = 0; i < element.reference_count(); ++i) {
    const XMLRefNode& section = element.reference(i);
    if (strcasecmp(section.name(), "DTSconnection") == 0) {
      ApplyConnection(section);
    } else if (strcasecmp(section.name(), "DTSimport") == 0) {
      ApplyText(section, &import_);
    } else if (strcasecmp(section.name(), "DTSexport") == 0) {
      ApplyExport(section);
    }
  }
}

int DTSoptions::ReadOptionsFile(const std::string& path) {
  // A refusal left by an earlier read would otherwise fail this file too.
  refusal_.clear();
  // The callback reports success even after a refusal, so the remaining elements are still
  // applied; the refusal turns into a status only once the whole file has been read. Options taken
  // before a failure stay set.
  int status = kvcsv::ReadXmlElements(path, "%s : %s", [this](const XMLElement& element) {
    ApplyElement(element);
    return DTS_SUCCESS;
  });
  // An XML or file failure keeps its own status and message, and a refusal counts only when
  // reading succeeded. The text goes through "%s" because it quotes the file's value, in which a
  // percent sign would otherwise be read as a format.
  if (status == DTS_SUCCESS && !refusal_.empty()) status = DTSFormatMessage(DTS_OPTIONS_ERROR, "%s", refusal_.c_str());
  // The job's failure text names its data file: the message names the options file
  // whose XML failed, as the message of one that cannot be opened does.
  if (status == DTS_OPTIONS_ERROR) kvcsv::PrefixResult(path + " : ");
  return status;
}

// "/data/Person.csv" gives "Person" and "a.b.csv" gives "a.b". For "Person" the result is true but
// *class_name is left untouched, so true does not mean that a name was set; "/data/" gives false.
bool ClassNameFromPath(const std::string& path, std::optional<std::string>* class_name) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) *class_name = name.substr(0, dot);
  return true;
}

int DTSoptions::LoadImportOptions(const std::optional<std::string>& options_file, const std::string& csv_file) {
  if (options_file) {
    if (const int status = ReadOptionsFile(*options_file); status != DTS_SUCCESS) return status;
  }
  // Tested after the file is read, so a className from the file, or one set beforehand, takes
  // precedence over the CSV file's name.
  if (import_.className) return DTS_SUCCESS;
  if (!ClassNameFromPath(csv_file, &import_.className)) {
    return DTSFormatMessage(DTS_OPTIONS_ERROR, "Unable to extract from the %s filename", csv_file.c_str());
  }
  return DTS_SUCCESS;
}

int DTSoptions::LoadExportOptions(const std::optional<std::string>& options_file) {
  if (options_file) {
    if (const int status = ReadOptionsFile(*options_file); status != DTS_SUCCESS) return status;
  }
  // The statement may come from the file or have been set through export_options() before this
  // call; ReadFirst keeps the one set before.
  if (export_.selectStmt) return DTS_SUCCESS;
  return DTSFormatMessage(DTS_OPTIONS_ERROR,
                          "SQL Statement Missing: you need to provide a Select SQL statement to complete the data "
                          "export");
}
