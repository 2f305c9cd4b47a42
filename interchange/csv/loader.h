// DTSloader: imports a CSV file into objects of one class. The first line names the
// class's attributes, one per column; every later line becomes one object. Objects are
// pre-created a part at a time, objectsPerTransaction per transaction; a line that is
// not complete removes its object. Ends with a count report and at most eight warnings.
//
// It expects the calling thread's current connection (made by the import job).
#ifndef KVCSV_LOADER_H
#define KVCSV_LOADER_H

#include <string>
#include <vector>

#include "fieldvalues.h"
#include "options.h"
#include "scanner.h"

class DTSloader {
 public:
  DTSloader(const DTSimportOptions& options, bool report);

  // DTS_SUCCESS, DTS_CLIENT_ERROR, DTS_BYTE_RANGE, DTS_FILE_ERROR, DTS_CLASS_ATTRIBUTE or
  // DTS_TYPE_UNSUPPORTED, with the message (or, with the report flag, the report) in the
  // result buffer. A failure leaves the open transaction (or version access) to the
  // job's clean-up: batches committed before it stay.
  int Run(const std::string& path, const std::string& class_name);

  // Most warnings a run writes; later ones are only counted.
  static constexpr int kMaxWarnings = 8;

  // Rows of the file made into objects and committed so far: after a failure they stay in
  // the database while the rest of the file was not loaded.
  int committed_rows() const { return committed_rows_; }
  // The line of the file (as an editor counts them) that follows the last committed batch:
  // where a rerun over the rest of the file starts. 0 before any commit.
  int resume_line() const { return resume_line_; }

 private:
  int LoadClassesDefinition(CsvScanner* scanner, const std::string& class_name);
  int AddAttribute(const std::string& name);
  int OnBegin();
  int OnDelimiter(int column);
  int OnField(int column, CsvToken token, const std::string& text);
  int OnNL(int column);
  int OnEOF(int column);
  int OnEnd();
  int GetNewOid();
  int NewBatch();
  int EndTransaction();
  int SetNULL(int column);
  // Counts a finished line; sets *complete when it makes an object.
  int JudgeLine(int column, bool* complete);
  void RecordWarning(const std::string& text);
  std::string BuildWarningBuffer() const;

  DTSimportOptions options_;
  bool report_;
  std::string path_;
  KvOid class_ = 0;
  std::vector<KvOid> attributes_;  // one per column, in header order
  std::vector<KvType> types_;      // their basic types
  std::vector<bool> utf16_;        // whether their texts are held in UTF-16
  std::vector<KvOid> batch_;       // pre-created objects: the transaction's current part
  size_t next_ = 0;                // first object of the part not yet used
  size_t used_ = 0;                // objects taken in the current transaction
  static constexpr size_t kPartSize = 1024;  // objects pre-created at once at least
  KvOid current_ = 0;              // receives the current line's values
  bool row_valid_ = true;
  bool empty_field_pending_ = true;
  bool line_has_tokens_ = false;
  bool last_line_complete_ = false;
  int loaded_ = 0;
  int discarded_ = 0;
  int empty_lines_ = 0;
  int line_ = 1;  // advances at each line end outside quoted text
  int committed_rows_ = 0;
  int resume_line_ = 0;
  bool batch_committed_ = false;  // set by a commit until the line it ended is counted
  int warning_count_ = 0;
  std::vector<std::string> warnings_;  // the first kMaxWarnings, formatted
};

#endif  // KVCSV_LOADER_H
