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
  char* found = section.FindText(name);
  if (found == nullptr) return std::nullopt;
  std::string text(found);
  free(found);
  return text;
}

bool Is(const std::string& value, const char* word) { return strcasecmp(value.c_str(), word) == 0; }

// The value read as a whole decimal number; false for any other text.
bool WholeNumber(const std::string& value, long* number) {
  if (value.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *number = strtol(value.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// A flag option: anything but "YES" clears the flag.
void ReadFlag(const XMLRefNode& section, const char* name, int* flag) {
  if (const auto value = OptionText(section, name); value && !Is(*value, "YES")) *flag = 0;
}

// An option that takes one of a few words, each with its value.
template <typename T>
struct Choice {
  const char* word;
  T value;
};

template <typename T, size_t N>
void ReadChoice(const XMLRefNode& section, const char* name, const Choice<T> (&choices)[N], T* option) {
  const auto value = OptionText(section, name);
  if (!value) return;
  for (const Choice<T>& choice : choices) {
    if (Is(*value, choice.word)) *option = choice.value;
  }
}

void ReadFirst(const XMLRefNode& section, const char* name, std::optional<std::string>* option) {
  if (option->has_value()) return;
  if (auto value = OptionText(section, name)) *option = std::move(value);
}

constexpr Choice<int> kBufferSizes[] = {{"64", 64}, {"256", 256}, {"512", 512}};
constexpr Choice<char> kDelimiters[] = {{";", ';'}, {"{tab}", '\t'}};
constexpr Choice<char> kQualifiers[] = {{"'", '\''}};
constexpr Choice<int> kDateOrders[] = {{"MDY", kDateMDY}, {"YMD", kDateYMD}, {"DMY", kDateDMY}};
constexpr Choice<int> kYearDigits[] = {{"2", 2}};
constexpr Choice<char> kDateDelimiters[] = {{"/", '/'}};
constexpr Choice<char> kTimeDelimiters[] = {{":", ':'}};
constexpr Choice<char> kDecimalSymbols[] = {{",", ','}};
constexpr Choice<int> kBooleanSymbols[] = {{"Yes", 2}, {"1", 3}};

// Smallest and largest number of objects per transaction an options file may set.
constexpr long kMinObjectsPerTransaction = 64;
constexpr long kMaxObjectsPerTransaction = 100000;

}  // namespace

void DTSoptions::ApplyConnection(const XMLRefNode& section) {
  ReadFlag(section, "memoryTransport", &import_.memoryTransport);
  ReadFlag(section, "memoryTransport", &export_.memoryTransport);
  int size = import_.transportBufferSize;
  ReadChoice(section, "transportBufferSize", kBufferSizes, &size);
  import_.transportBufferSize = export_.transportBufferSize = size;
  if (const auto value = OptionText(section, "objectsPerTransaction")) {
    long count = 0;
    if (WholeNumber(*value, &count) && count >= kMinObjectsPerTransaction && count <= kMaxObjectsPerTransaction) {
      import_.objectsPerTransaction = static_cast<int>(count);
    }
  }
  ReadFlag(section, "accessForUpdate", &import_.accessForUpdate);
  ReadFlag(section, "discardInvalidRows", &import_.discardInvalidRows);
  ReadFlag(section, "removeDuplicates", &import_.removeDuplicates);
  if (const auto value = OptionText(section, "parseOnly"); value && Is(*value, "YES")) import_.commitTransaction = 0;
}

void DTSoptions::ApplyText(const XMLRefNode& section, DTStextOptions* options) {
  ReadFirst(section, "className", &options->className);
  ReadFlag(section, "fieldName", &options->fieldName);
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
  const int status = kvcsv::ReadXmlElements(path, "%s : %s", [this](const XMLElement& element) {
    ApplyElement(element);
    return DTS_SUCCESS;
  });
  // The job's failure text names its data file: the message names the options file
  // whose XML failed, as the message of one that cannot be opened does.
  if (status == DTS_OPTIONS_ERROR) kvcsv::PrefixResult(path + " : ");
  return status;
}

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
  if (export_.selectStmt) return DTS_SUCCESS;
  return DTSFormatMessage(DTS_OPTIONS_ERROR,
                          "SQL Statement Missing: you need to provide a Select SQL statement to complete the data "
                          "export");
}
