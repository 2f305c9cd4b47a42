// The CSV loader.
#include "loader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "interrupt.h"
#include "kvbase/status.h"
#include "kvcsv/dts.h"
#include "kvplatform/utf.h"
#include "kvxml/status.h"
#include "messages.h"
#include "sqlstatement.h"
#include "typenames.h"

namespace {

constexpr KvTranPriority kLoadPriority = 3;
// Room of a schema name read back (terminator included).
constexpr KvSize kNameRoom = 256;

// Closes the file on every way out of a run.
struct FileCloser {
  FILE* file;
  ~FileCloser() { fclose(file); }
};

// Frees a list the client allocated.
struct ListFreer {
  KvOid* oids = nullptr;
  ~ListFreer() { KvMFree(oids); }
};

bool InTransaction() {
  KvConnectionState state = INITED;
  return KvGetConnectionState(&state) == STS_KORVANE_SUCCESS && state == TRANSACTION;
}

// The attribute's basic type (KvBasicType of its type object), and whether its texts are
// held in UTF-16.
KvStatus BasicType(KvOid attribute, KvType* type, bool* utf16) {
  KvOid type_object = 0;
  KvStatus status = Kv_GetAttributeType(&type_object, attribute);
  if (status != STS_KORVANE_SUCCESS) return status;
  int32_t code = 0;
  KvSize size = sizeof code;
  KvType value_type = 0;
  status = KvGetValue(type_object, "KvBasicType", &value_type, &code, nullptr, &size, nullptr);
  *type = status == STS_KORVANE_SUCCESS && value_type == KV_INTEGER ? code : 0;
  if (status != STS_KORVANE_SUCCESS) return status;
  int32_t encoding = 0;
  size = sizeof encoding;
  const KvStatus read = KvGetValue(type_object, "KvCharacterEncoding", &value_type, &encoding, nullptr, &size, nullptr);
  *utf16 = read == STS_KORVANE_SUCCESS && value_type == KV_INTEGER && encoding == 9;
  return status;
}

// A field's text (UTF-8, as CSV files hold text) in the 16-bit units of an attribute that
// keeps UTF-16, with both zero bytes of its end.
std::string Widened(const std::string& text) {
  const std::u16string units = kv::platform::Utf8ToUtf16Replacing(text);
  std::string bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  return bytes.append(2, '\0');
}

// The types of key attributes whose values the check of a commit in doubt can write.
bool WritableKeyType(KvType type) {
  return type == KV_BYTE || type == KV_SHORT || type == KV_INTEGER || type == KV_LONG || type == KV_CHAR ||
         type == KV_STRING || type == KV_TEXT;
}

// A value of a key attribute as an SQL literal.
std::string SqlLiteral(const CsvFieldValue& value) {
  switch (value.type) {
    case KV_BYTE:
      return std::to_string(value.scalar.byte);
    case KV_SHORT:
      return std::to_string(value.scalar.shortint);
    case KV_INTEGER:
      return std::to_string(value.scalar.integer);
    case KV_LONG:
      return std::to_string(value.scalar.longint);
    case KV_CHAR:
      return SqlStringLiteral(std::string(1, value.scalar.character));
    default:
      return SqlStringLiteral(value.text);
  }
}

// The KvName of a schema object; empty when it cannot be read.
std::string SchemaName(KvOid object) {
  char text[kNameRoom] = "";
  KvSize size = sizeof text;
  KvType type = 0;
  return KvGetValue(object, "KvName", &type, text, nullptr, &size, nullptr) == STS_KORVANE_SUCCESS ? text : "";
}

// Why a token of a field cannot be read, as the warning says it; null for a value.
const char* FieldFault(CsvToken token, const std::string& text) {
  switch (token) {
    case kCsvBadByte:
      return text == std::string(1, '\0') ? "holds a NUL byte" : "holds a control character";
    case kCsvQuoteNotClosed:
      return "opens a quoted text that is not closed";
    case kCsvTextAfterQuote:
      return "holds text after its closing quote";
    default:
      return nullptr;
  }
}

// A number's text with the decimal symbol of the options (a comma) read as the point.
std::string DecimalPoint(KvType type, const std::string& text, char symbol) {
  if (symbol == '.' || (type != KV_NUMERIC && type != KV_DOUBLE && type != KV_FLOAT)) return text;
  std::string read = text;
  std::replace(read.begin(), read.end(), symbol, '.');
  return read;
}

}  // namespace

DTSloader::DTSloader(const DTSimportOptions& options, bool report) : options_(options), report_(report) {}

int DTSloader::Run(const std::string& path, const std::string& class_name) {
  path_ = path;
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return kvcsv::FileError(DTS_FILE_ERROR, "%s : %s", path);
  FileCloser closer{file};
  // A read that fails ends the input like its end would: the error is kept to be told.
  CsvScanner scanner(
      [this, file](char* buffer, size_t size) {
        const size_t got = fread(buffer, 1, size, file);
        if (got == 0 && ferror(file)) read_error_ = errno;
        return got;
      },
      options_.textQualifier);
  int status = LoadClassesDefinition(&scanner, class_name);
  if (status == DTS_SUCCESS) status = OnBegin();
  int column = 0;
  while (status == DTS_SUCCESS) {
    field_line_ = scanner.line();
    const CsvToken token = scanner.Next();
    switch (token) {
      case kCsvDelimiter:
        kvcsv::SetCsvLine(field_line_);
        status = OnDelimiter(column++);
        break;
      case kCsvLineEnd:
        next_row_line_ = scanner.line();
        status = OnNL(column);
        ++line_;
        column = 0;
        row_line_ = scanner.line();
        if (status == DTS_SUCCESS) status = kvcsv::CheckInterrupt();
        break;
      case kCsvEnd:
        if (read_error_ != 0) return ReadFailure();
        next_row_line_ = 0;
        status = OnEOF(column);
        return status != DTS_SUCCESS ? status : OnEnd();
      default:
        kvcsv::SetCsvLine(field_line_);
        status = OnField(column, token, scanner.text());
    }
  }
  return status;
}

int DTSloader::ReadFailure() const {
  errno = read_error_;
  return kvcsv::FileError(DTS_FILE_ERROR, "%s : %s", path_);
}

int DTSloader::AddAttribute(const std::string& name) {
  KvOid attribute = 0;
  const KvStatus found = Kv_GetClassAttribute(&attribute, class_, name.c_str());
  if (found != STS_KORVANE_SUCCESS) {
    const int status = kvcsv::ClientCheck(found);
    return found == STS_KORVANE_NOSUCHATT || found == STS_KORVANE_NOSUCHCLASSATT ? DTS_CLASS_ATTRIBUTE : status;
  }
  KvType type = 0;
  bool utf16 = false;
  if (const int status = kvcsv::ClientCheck(BasicType(attribute, &type, &utf16)); status != DTS_SUCCESS) {
    return status;
  }
  attributes_.push_back(attribute);
  types_.push_back(type);
  utf16_.push_back(utf16);
  return DTS_SUCCESS;
}

int DTSloader::LoadClassesDefinition(CsvScanner* scanner, const std::string& class_name) {
  kvcsv::SetCsvLine(0);
  int status = kvcsv::ClientCheck(KvStartVersionAccess(nullptr));
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(KvGetClass(&class_, class_name.c_str()));
  int column = 0;
  while (status == DTS_SUCCESS && options_.fieldName) {
    field_line_ = scanner->line();
    const CsvToken token = scanner->Next();
    if (token == kCsvEnd) break;
    if (token == kCsvLineEnd) {
      ++line_;
      break;
    }
    kvcsv::SetCsvLine(field_line_);
    if (token == kCsvDelimiter) {
      ++column;
    } else if (const char* fault = FieldFault(token, scanner->text()); fault != nullptr) {
      status = DTSFormatMessage(DTS_CLASS_ATTRIBUTE, "line %d: Error: The field name of column %d %s.", field_line_,
                                column + 1, fault);
    } else {
      status = AddAttribute(scanner->text());
    }
  }
  if (status == DTS_SUCCESS && read_error_ != 0) return ReadFailure();
  kvcsv::SetCsvLine(0);
  if (status == DTS_SUCCESS) FindUniqueKey();
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(KvEndVersionAccess());
  if (status != DTS_SUCCESS) return status;
  row_line_ = resume_line_ = scanner->line();
  // Without field names no column has an attribute: nothing can load.
  return attributes_.empty() ? DTS_CLASS_ATTRIBUTE : DTS_SUCCESS;
}

// The first unique index of the class whose criteria are all columns of the file, of types
// whose values an SQL literal writes. Nothing depends on it but the advice after a commit
// in doubt, so a failure to read the schema only leaves the class without a key.
void DTSloader::FindUniqueKey() {
  ListFreer indexes;
  KvSize count = 0;
  if (KvMGetSuccessors(&count, &indexes.oids, class_, "KvIndexes") != STS_KORVANE_SUCCESS) return;
  for (KvSize i = 0; i < count; ++i) {
    int32_t unique = 0;
    KvSize size = sizeof unique;
    KvType type = 0;
    if (KvGetValue(indexes.oids[i], "KvUniqueKey", &type, &unique, nullptr, &size, nullptr) != STS_KORVANE_SUCCESS ||
        unique == 0) {
      continue;
    }
    ListFreer criteria;
    KvSize criteria_count = 0;
    if (KvMGetSuccessors(&criteria_count, &criteria.oids, indexes.oids[i], "KvCriteria") != STS_KORVANE_SUCCESS) {
      continue;
    }
    std::vector<int> columns;
    std::vector<std::string> names;
    for (KvSize c = 0; c < criteria_count; ++c) {
      const auto found = std::find(attributes_.begin(), attributes_.end(), criteria.oids[c]);
      const int column = static_cast<int>(found - attributes_.begin());
      if (found == attributes_.end() || !WritableKeyType(types_[column])) break;
      columns.push_back(column);
      names.push_back(QuotedSqlName(SchemaName(criteria.oids[c])));
    }
    if (columns.empty() || columns.size() != criteria_count) continue;
    sql_class_ = QuotedSqlName(SchemaName(class_));
    key_columns_ = columns;
    key_names_ = names;
    row_key_.assign(columns.size(), std::nullopt);
    return;
  }
}

int DTSloader::NewBatch() {
  // The objects of a transaction are made a part at a time as lines come: a batch of up
  // to 100,000 objects may hold more than one creating call makes, and a short file
  // should not wait for a whole batch to be made and taken back. A part grows with the
  // lines the transaction has taken (never more objects made ahead than lines loaded),
  // so that a large batch needs few calls.
  const size_t left = static_cast<size_t>(options_.objectsPerTransaction) - used_;
  const size_t limit = std::max<KvSize>(KvGetConfigurationInfo(KV_CONFIG_MAX_OIDS_PER_CALL), 1);
  batch_.assign(std::min({left, limit, std::max(kPartSize, used_)}), 0);
  next_ = 0;
  return kvcsv::ClientCheck(Kv_CreateNumObjects(static_cast<KvSize>(batch_.size()), batch_.data(), class_));
}

int DTSloader::EndTransaction() {
  kvcsv::SetCsvLine(0);
  if (!options_.commitTransaction) {
    kept_.clear();
    first_keyed_row_.reset();
    return kvcsv::ClientCheck(KvAbortTransaction());
  }
  const KvStatus committed = KvCommitTransaction(nullptr, nullptr);
  if (committed == STS_KORVANE_SUCCESS) {
    committed_rows_ = loaded_;
    resume_line_ = next_row_line_;
    kept_.clear();
    first_keyed_row_.reset();
    return DTS_SUCCESS;
  }
  if (kv::ConnectionGone(committed)) {
    in_doubt_ = true;
    doubt_rows_ = loaded_ - committed_rows_;
    doubt_end_line_ = next_row_line_;
  } else {
    // A commit that refused one of the rows names that row's line.
    const KvOid refused = KvGetInvalidObject();
    for (const auto& [object, line] : kept_) {
      if (object == refused) kvcsv::SetCsvLine(line);
    }
  }
  return kvcsv::ClientCheck(committed);
}

int DTSloader::OnBegin() {
  row_valid_ = empty_field_pending_ = true;
  line_has_tokens_ = row_cut_ = false;
  loaded_ = discarded_ = empty_lines_ = 0;
  batch_.clear();
  next_ = 0;
  used_ = 0;
  return GetNewOid();
}

int DTSloader::GetNewOid() {
  if (next_ >= batch_.size()) {
    if (!InTransaction() || used_ >= static_cast<size_t>(options_.objectsPerTransaction)) {
      if (InTransaction()) {
        if (const int status = EndTransaction(); status != DTS_SUCCESS) return status;
      }
      kvcsv::SetCsvLine(0);
      if (const int status = kvcsv::ClientCheck(KvStartTransaction(kLoadPriority)); status != DTS_SUCCESS) {
        return status;
      }
      used_ = 0;
    }
    kvcsv::SetCsvLine(0);
    if (const int status = NewBatch(); status != DTS_SUCCESS) return status;
  }
  current_ = batch_[next_++];
  ++used_;
  return DTS_SUCCESS;
}

int DTSloader::SetNULL(int column) {
  return kvcsv::ClientCheck(Kv_SetValue(current_, attributes_[column], KV_NULL, nullptr, 0));
}

int DTSloader::OnDelimiter(int column) {
  line_has_tokens_ = true;
  int status = DTS_SUCCESS;
  if (empty_field_pending_) {
    if (static_cast<size_t>(column) < attributes_.size()) {
      status = SetNULL(column);
    } else {
      row_valid_ = false;
    }
  }
  empty_field_pending_ = true;
  return status;
}

int DTSloader::OnField(int column, CsvToken token, const std::string& text) {
  line_has_tokens_ = true;
  // The scanner skips the rest of the line after a field that cannot be read: the row's
  // values are not counted. A field is one token (the scanner ends a field at a character
  // no field may hold).
  const char* fault = FieldFault(token, text);
  row_cut_ = row_cut_ || fault != nullptr;
  if (fault == nullptr && !empty_field_pending_) fault = "holds more than one value";
  empty_field_pending_ = false;
  if (fault != nullptr) {
    char warning[128];
    snprintf(warning, sizeof warning, "Invalid Row, column %d %s.", column + 1, fault);
    RecordWarning(field_line_, warning);
    row_valid_ = false;
    return DTS_SUCCESS;
  }
  if (static_cast<size_t>(column) >= attributes_.size()) {
    row_valid_ = false;
    return DTS_SUCCESS;
  }
  const KvOid attribute = attributes_[column];
  CsvConversion conversion =
      ConvertCsvField(types_[column], token, DecimalPoint(types_[column], text, options_.decimalSymbol),
                      CsvDateRules{options_.dateOrder, options_.yearDigits});
  CsvFieldValue& value = conversion.value;
  if (conversion.outcome == CsvConvert::kValue) {
    const auto key = std::find(key_columns_.begin(), key_columns_.end(), column);
    if (key != key_columns_.end()) row_key_[key - key_columns_.begin()] = SqlLiteral(value);
  }
  if (conversion.outcome == CsvConvert::kValue && utf16_[column] && (value.type == KV_STRING || value.type == KV_TEXT)) {
    value.text = Widened(value.text);
  }
  switch (conversion.outcome) {
    case CsvConvert::kValue: {
      // A byte value of no bytes ("" in the file) is an empty value: rank 0, no data.
      const KvStatus set =
          value.HasElements() && value.bytes.empty()
              ? Kv_SetValue(current_, attribute, value.type, nullptr, 0)
          : value.HasElements()
              ? Kv_SetValue(current_, attribute, value.type, value.Data(), 1, static_cast<KvSize>(value.bytes.size()))
              : Kv_SetValue(current_, attribute, value.type, value.Data(), 0);
      // A number the attribute cannot hold is refused as the field's own fault.
      if (set == STS_KORVANE_NUMERICOVERFLOW) return RefuseField(KvError(), text, column);
      return kvcsv::ClientCheck(set);
    }
    case CsvConvert::kBadField: {
      char warning[DTS_RESULT_SIZE];
      snprintf(warning, sizeof warning,
               conversion.numeric ? "Not valid numeric input for %s \"%s\" on column %d."
                                  : "Not valid input for %s \"%s\" on column %d.",
               conversion.type_word, text.c_str(), column + 1);
      RecordWarning(field_line_, warning);
      row_valid_ = false;
      return DTS_SUCCESS;
    }
    case CsvConvert::kRefused:
      return RefuseField(conversion.refusal, text, column);
    case CsvConvert::kCharTooLong:
      return RefuseField(kvxml::SizeRefusalText(current_, attribute, text.size()), text, column);
    case CsvConvert::kUnsupported: {
      const char* words = kvcsv::CompositeTypeWords(types_[column]);
      if (words == nullptr) words = KvTypeToString(types_[column]);
      return DTSFormatMessage(DTS_TYPE_UNSUPPORTED, "Type %s is not supported for property Oid 0x%x (%d)",
                              words != nullptr ? words : "", attribute, static_cast<int>(attribute));
    }
  }
  return DTS_SUCCESS;
}

// A field whose value its attribute cannot hold stops the import: its row is never dropped
// as a bad field's is, nor stored as another value. The text names the refusal, the
// field's text, its line and its column, as the format's byte refusal does.
int DTSloader::RefuseField(const std::string& refusal, const std::string& text, int column) const {
  return DTSFormatMessage(DTS_BYTE_RANGE, "%s (%s) on line %d - column %d", refusal.c_str(), text.c_str(),
                          field_line_, column);
}

int DTSloader::JudgeLine(int column, bool* complete) {
  kvcsv::SetCsvLine(row_line_);
  const int last = static_cast<int>(attributes_.size()) - 1;
  *complete = row_valid_ && column == last;
  if (*complete) {
    ++loaded_;
    KeepRow();
    return empty_field_pending_ ? SetNULL(last) : DTS_SUCCESS;
  }
  // A line without a token is empty; any other is a row, loaded or discarded.
  if (!line_has_tokens_) {
    ++empty_lines_;
    return DTS_SUCCESS;
  }
  ++discarded_;
  if (column != last && !row_cut_) {
    char warning[128];
    snprintf(warning, sizeof warning, "Invalid Row, contains %d value(s) while expecting %d.", column + 1, last + 1);
    RecordWarning(row_line_, warning);
  }
  return DTS_SUCCESS;
}

// A complete row stays in the transaction: its line is kept with its object, and the
// first one whose key is whole serves to check the commit, should its answer be lost.
void DTSloader::KeepRow() {
  kept_.emplace_back(current_, row_line_);
  const bool keyed = !key_columns_.empty() && std::all_of(row_key_.begin(), row_key_.end(),
                                                          [](const auto& literal) { return literal.has_value(); });
  if (keyed && !first_keyed_row_) {
    KeyedRow row;
    row.line = row_line_;
    for (const auto& literal : row_key_) row.literals.push_back(*literal);
    first_keyed_row_ = row;
  }
}

int DTSloader::OnNL(int column) {
  bool complete = false;
  int status = JudgeLine(column, &complete);
  if (status == DTS_SUCCESS && !complete) status = kvcsv::ClientCheck(KvRemoveObject(current_));
  if (status == DTS_SUCCESS) status = GetNewOid();
  row_valid_ = empty_field_pending_ = true;
  line_has_tokens_ = row_cut_ = false;
  std::fill(row_key_.begin(), row_key_.end(), std::nullopt);
  return status;
}

int DTSloader::OnEOF(int column) {
  last_line_complete_ = false;
  // An input that ends with a newline leaves an empty last line.
  if (!line_has_tokens_) {
    ++empty_lines_;
    return DTS_SUCCESS;
  }
  return JudgeLine(column, &last_line_complete_);
}

int DTSloader::OnEnd() {
  kvcsv::SetCsvLine(0);
  int status = last_line_complete_ ? DTS_SUCCESS : kvcsv::ClientCheck(KvRemoveObject(current_));
  while (status == DTS_SUCCESS && next_ < batch_.size()) status = kvcsv::ClientCheck(KvRemoveObject(batch_[next_++]));
  if (status == DTS_SUCCESS && InTransaction()) status = EndTransaction();
  if (status != DTS_SUCCESS) return status;
  // A file of rows none of which could be read has loaded nothing: the run fails, after
  // the report of what became of each row.
  const bool none_read = loaded_ == 0 && discarded_ > 0;
  if (report_) {
    const std::string warnings = BuildWarningBuffer();
    DTSFormatMessage(DTS_SUCCESS,
                     "%s%s%s%8d\nDiscarded Rows:  %8d\nEmpty Lines:     %8d\nField Names:     %8d\nTotal Lines:     %8d\n",
                     warnings.c_str(), warnings.empty() ? "" : "\n",
                     options_.commitTransaction ? "Loaded Rows:     " : "Valid Rows:      ", loaded_, discarded_,
                     empty_lines_, options_.fieldName, line_);
  }
  if (!none_read) return DTS_SUCCESS;
  static constexpr char kNoneRead[] = "No row of the file could be read: every row was discarded.";
  if (!report_) return DTSFormatMessage(DTS_BYTE_RANGE, "%s", kNoneRead);
  kvcsv::AppendResult(kNoneRead);
  return DTS_BYTE_RANGE;
}

void DTSloader::RecordWarning(int line, const std::string& text) {
  if (warning_count_++ >= kMaxWarnings) return;
  warnings_.push_back("\"" + path_ + "\", line " + std::to_string(line) + ": Warning: " + text + "\n");
}

std::string DTSloader::BuildWarningBuffer() const {
  std::string text;
  for (const std::string& warning : warnings_) text += warning;
  return text;
}

std::string DTSloader::StopReport(bool interrupted) const {
  const char* cause = interrupted ? "the interruption" : "the failure";
  const bool doubt = in_doubt_ && doubt_rows_ > 0;
  if (committed_rows_ == 0 && !doubt && !interrupted) return "";
  std::string text = "\n";
  text += committed_rows_ > 0 ? std::to_string(committed_rows_) + " rows were committed before " + cause +
                                    " and stay in the database"
                              : std::string("No rows were committed before ") + cause;
  if (!doubt) {
    text += "; the rows from line " + std::to_string(resume_line_) + " of the file on were not loaded";
    return text + (committed_rows_ > 0 ? " (a rerun of the whole file loads the committed rows again)." : ".");
  }
  text += "; the commit of the next " + std::to_string(doubt_rows_) + " rows, from line " +
          std::to_string(resume_line_) + " to " +
          (doubt_end_line_ > 0 ? "line " + std::to_string(doubt_end_line_ - 1) : std::string("the end")) +
          " of the file, got no answer: they may or may not be in the database";
  if (doubt_end_line_ > 0) {
    text += "; the rows from line " + std::to_string(doubt_end_line_) + " of the file on were not loaded";
  }
  return text + "." + DoubtCheck();
}

// The query that tells whether the commit in doubt was made, and where a rerun starts
// either way.
std::string DTSloader::DoubtCheck() const {
  if (!first_keyed_row_) return "\nNo unique key of the class among the file's columns tells which.";
  std::string condition;
  for (size_t i = 0; i < key_names_.size(); ++i) {
    if (i > 0) condition += " AND ";
    condition += key_names_[i] + " = " + first_keyed_row_->literals[i];
  }
  const std::string after = doubt_end_line_ > 0 ? "rerun with the header line and the lines from line " +
                                                      std::to_string(doubt_end_line_) + " on"
                                                : std::string("nothing is left to load");
  return "\nTo tell which, count the row of line " + std::to_string(first_keyed_row_->line) +
         " by its unique key: SELECT COUNT(*) FROM " + sql_class_ + " WHERE " + condition +
         "; gives 1 when they are in the database (" + after +
         ") and 0 when they are not (rerun with the header line and the lines from line " +
         std::to_string(resume_line_) + " on).";
}
