// The CSV loader.
#include "loader.h"

#include <algorithm>
#include <cstdio>

#include "kvcsv/dts.h"
#include "kvplatform/utf.h"
#include "messages.h"
#include "typenames.h"

namespace {

constexpr KvTranPriority kLoadPriority = 3;

// Closes the file on every way out of a run.
struct FileCloser {
  FILE* file;
  ~FileCloser() { fclose(file); }
};

bool InTransaction() {
  KvConnectionState state = INITED;
  return KvGetConnectionState(&state) == STS_KORVANE_SUCCESS && state == TRANSACTION;
}

// The basic type of an attribute: KvBasicType of its type object.
// The attribute's basic type, and whether its texts are held in UTF-16.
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

}  // namespace

DTSloader::DTSloader(const DTSimportOptions& options, bool report) : options_(options), report_(report) {}

int DTSloader::Run(const std::string& path, const std::string& class_name) {
  path_ = path;
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return kvcsv::FileError(DTS_FILE_ERROR, "%s : %s", path);
  FileCloser closer{file};
  CsvScanner scanner = CsvScanner::OverFile(file);
  kvcsv::SetCsvLine(scanner.line());
  int status = LoadClassesDefinition(&scanner, class_name);
  if (status == DTS_SUCCESS) status = OnBegin();
  int column = 0;
  while (status == DTS_SUCCESS) {
    const CsvToken token = scanner.Next();
    kvcsv::SetCsvLine(scanner.line());
    switch (token) {
      case kCsvDelimiter:
        status = OnDelimiter(column++);
        break;
      case kCsvLineEnd:
        status = OnNL(column);
        ++line_;
        column = 0;
        // The scanner counts every newline of the file, quoted ones too: it now stands
        // on the first line the committed batches did not reach.
        if (batch_committed_) resume_line_ = scanner.line();
        batch_committed_ = false;
        break;
      case kCsvEnd:
        status = OnEOF(column);
        return status != DTS_SUCCESS ? status : OnEnd();
      default:
        status = OnField(column, token, scanner.text());
    }
  }
  return status;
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
  int status = kvcsv::ClientCheck(KvStartVersionAccess(nullptr));
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(KvGetClass(&class_, class_name.c_str()));
  while (status == DTS_SUCCESS && options_.fieldName) {
    const CsvToken token = scanner->Next();
    kvcsv::SetCsvLine(scanner->line());
    if (token == kCsvEnd) break;
    if (token == kCsvLineEnd) {
      ++line_;
      break;
    }
    if (token != kCsvDelimiter) status = AddAttribute(scanner->text());
  }
  if (status == DTS_SUCCESS) status = kvcsv::ClientCheck(KvEndVersionAccess());
  if (status != DTS_SUCCESS) return status;
  // Without field names no column has an attribute: nothing can load.
  return attributes_.empty() ? DTS_CLASS_ATTRIBUTE : DTS_SUCCESS;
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
  const int status = kvcsv::ClientCheck(options_.commitTransaction ? KvCommitTransaction(nullptr, nullptr)
                                                                   : KvAbortTransaction());
  if (status == DTS_SUCCESS && options_.commitTransaction) {
    committed_rows_ = loaded_;
    batch_committed_ = true;
  }
  return status;
}

int DTSloader::OnBegin() {
  row_valid_ = empty_field_pending_ = true;
  line_has_tokens_ = false;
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
      if (const int status = kvcsv::ClientCheck(KvStartTransaction(kLoadPriority)); status != DTS_SUCCESS) {
        return status;
      }
      used_ = 0;
    }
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
  empty_field_pending_ = false;
  if (static_cast<size_t>(column) >= attributes_.size()) {
    row_valid_ = false;
    return DTS_SUCCESS;
  }
  const KvOid attribute = attributes_[column];
  CsvConversion conversion =
      ConvertCsvField(types_[column], token, text, CsvDateRules{options_.dateOrder, options_.yearDigits});
  CsvFieldValue& value = conversion.value;
  if (conversion.outcome == CsvConvert::kValue && utf16_[column] && (value.type == KV_STRING || value.type == KV_TEXT)) {
    value.text = Widened(value.text);
  }
  switch (conversion.outcome) {
    case CsvConvert::kValue:
      // A byte value of no bytes ("" in the file) is an empty value: rank 0, no data.
      if (value.HasElements() && value.bytes.empty()) {
        return kvcsv::ClientCheck(Kv_SetValue(current_, attribute, value.type, nullptr, 0));
      }
      return kvcsv::ClientCheck(value.HasElements()
                                    ? Kv_SetValue(current_, attribute, value.type, value.Data(), 1,
                                                  static_cast<KvSize>(value.bytes.size()))
                                    : Kv_SetValue(current_, attribute, value.type, value.Data(), 0));
    case CsvConvert::kBadField: {
      char warning[DTS_RESULT_SIZE];
      snprintf(warning, sizeof warning,
               conversion.numeric ? "Not valid numeric input for %s \"%s\" on column %d."
                                  : "Not valid input for %s \"%s\" on column %d.",
               conversion.type_word, text.c_str(), column + 1);
      RecordWarning(warning);
      row_valid_ = false;
      return DTS_SUCCESS;
    }
    case CsvConvert::kByteRange:
      return DTSFormatMessage(DTS_BYTE_RANGE, "Byte out of range (%s) on line %d - column %d", text.c_str(), line_,
                              column);
    case CsvConvert::kUnsupported: {
      const char* words = kvcsv::CompositeTypeWords(types_[column]);
      if (words == nullptr) words = KvTypeToString(types_[column]);
      return DTSFormatMessage(DTS_TYPE_UNSUPPORTED, "Type %s is not supported for property Oid 0x%x (%d)",
                              words != nullptr ? words : "", attribute, static_cast<int>(attribute));
    }
    case CsvConvert::kClientFailure:
      break;
  }
  return kvcsv::ClientCheck(conversion.client_status);
}

int DTSloader::JudgeLine(int column, bool* complete) {
  const int last = static_cast<int>(attributes_.size()) - 1;
  *complete = row_valid_ && column == last;
  if (*complete) {
    ++loaded_;
    return empty_field_pending_ ? SetNULL(last) : DTS_SUCCESS;
  }
  if (column == 0) {
    ++empty_lines_;
    return DTS_SUCCESS;
  }
  ++discarded_;
  if (column != last) {
    char warning[128];
    snprintf(warning, sizeof warning, "Invalid Row, contains %d value(s) while expecting %d.", column + 1, last + 1);
    RecordWarning(warning);
  }
  return DTS_SUCCESS;
}

int DTSloader::OnNL(int column) {
  bool complete = false;
  int status = JudgeLine(column, &complete);
  if (status == DTS_SUCCESS && !complete) status = kvcsv::ClientCheck(KvRemoveObject(current_));
  if (status == DTS_SUCCESS) status = GetNewOid();
  row_valid_ = empty_field_pending_ = true;
  line_has_tokens_ = false;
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
  int status = last_line_complete_ ? DTS_SUCCESS : kvcsv::ClientCheck(KvRemoveObject(current_));
  while (status == DTS_SUCCESS && next_ < batch_.size()) status = kvcsv::ClientCheck(KvRemoveObject(batch_[next_++]));
  if (status == DTS_SUCCESS && InTransaction()) status = EndTransaction();
  if (status != DTS_SUCCESS || !report_) return status;
  const std::string warnings = BuildWarningBuffer();
  return DTSFormatMessage(DTS_SUCCESS,
                          "%s%sLoaded Rows:     %8d\nDiscarded Rows:  %8d\nEmpty Lines:     %8d\nField Names:     "
                          "%8d\nTotal Lines:     %8d\n",
                          warnings.c_str(), warnings.empty() ? "" : "\n", loaded_, discarded_, empty_lines_,
                          options_.fieldName, line_);
}

void DTSloader::RecordWarning(const std::string& text) {
  if (warning_count_++ >= kMaxWarnings) return;
  warnings_.push_back("\"" + path_ + "\", line " + std::to_string(line_) + ": Warning: " + text + "\n");
}

std::string DTSloader::BuildWarningBuffer() const {
  std::string text;
  for (const std::string& warning : warnings_) text += warning;
  return text;
}
