// The option records of the three jobs with their defaults, and DTSoptions, which fills
// them from an options file (an XML document with DTSconnection, DTSimport and DTSexport
// sections) read through the XML library's document handles.
#ifndef KVCSV_OPTIONS_H
#define KVCSV_OPTIONS_H

#include <cstddef>
#include <optional>
#include <string>

class XMLElement;
class XMLRefNode;

// How the connection's transfer buffers are sized.
struct DTStransportOptions {
  int memoryTransport = 1;        // use the second buffer size (connection options 4 and 6)
  int transportBufferSize = 128;  // kilobytes: 64, 128, 256 or 512
};

// dateOrder values.
enum { kDateMDY = 1, kDateYMD = 2, kDateDMY = 3 };

// The text layout shared by import and export.
struct DTStextOptions {
  std::optional<std::string> className;
  int fieldName = 1;  // the first line names the columns
  char fieldDelimiter = ',';
  char textQualifier = '"';
  int dateOrder = kDateYMD;
  int yearDigits = 4;
  char dateDelimiter = '-';
  char timeDelimiter = ':';
  char decimalSymbol = '.';
};

struct DTSimportOptions : DTStextOptions, DTStransportOptions {
  int accessForUpdate = 1;  // wait for locks without limit, lookups flagged for update
  int commitTransaction = 1;  // 0: parse only, every batch is aborted
  int objectsPerTransaction = 1024;
  int discardInvalidRows = 1;
  int removeDuplicates = 1;
};

struct DTSexportOptions : DTStextOptions, DTStransportOptions {
  std::optional<std::string> selectStmt;
  int skipOIDColumn = 1;
  int booleanSymbol = 1;
};

struct DTSlinkOptions : DTStransportOptions {
  int accessForUpdate = 1;
  int commitTransaction = 1;
  int objectsPerTransaction = 1024;
};

class DTSoptions {
 public:
  DTSimportOptions& import_options() { return import_; }
  const DTSimportOptions& import_options() const { return import_; }
  DTSexportOptions& export_options() { return export_; }
  const DTSlinkOptions& link_options() const { return link_; }

  // Reads the options file: DTS_SUCCESS, DTS_FILE_ERROR when it cannot be opened,
  // DTS_OPTIONS_ERROR for an XML failure; the message is in the result buffer.
  int ReadOptionsFile(const std::string& path);

  // Reads the file when one is given; then, without a class name, derives one from the
  // CSV file's name (DTS_OPTIONS_ERROR when its name part is empty).
  int LoadImportOptions(const std::optional<std::string>& options_file, const std::string& csv_file);

  // Reads the file when one is given; a select statement must then be set
  // (DTS_OPTIONS_ERROR otherwise).
  int LoadExportOptions(const std::optional<std::string>& options_file);

  // Applies the sections found among the reference children of one top-level element. A
  // value an option does not take leaves the option and is refused by ReadOptionsFile.
  void ApplyElement(const XMLElement& element);

  // An option that takes one of a few words (compared without case), each with its value.
  template <typename T>
  struct Choice {
    const char* word;
    T value;
  };

 private:
  void Refuse(const char* name, const std::string& value, const std::string& taken);
  template <typename T, size_t N>
  std::optional<T> ReadChoice(const XMLRefNode& section, const char* name, const Choice<T> (&choices)[N]);
  template <typename T, size_t N>
  void ReadChoice(const XMLRefNode& section, const char* name, const Choice<T> (&choices)[N], T* option);

  void ApplyConnection(const XMLRefNode& section);
  void ApplyText(const XMLRefNode& section, DTStextOptions* options);
  void ApplyExport(const XMLRefNode& section);

  DTSimportOptions import_;
  DTSexportOptions export_;
  DTSlinkOptions link_;
  std::string refusal_;  // the first value refused while reading a file
};

// The class name of a CSV path: its part after the last '/' cut at its last '.'; none
// when that part has no '.'. False when the part after the last '/' is empty.
bool ClassNameFromPath(const std::string& path, std::optional<std::string>* class_name);

#endif  // KVCSV_OPTIONS_H
