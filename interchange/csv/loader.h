// DTSloader: imports a CSV file into objects of one class. The first line names the
// class's attributes, one per column; every later line becomes one object. Objects are
// pre-created a part at a time, objectsPerTransaction per transaction; a line that is
// not complete removes its object. Ends with a count report and at most eight warnings.
//
// A field that cannot be read (a malformed quoted field, a NUL or other control byte)
// discards its row with a warning; every line of the file is a row of the report, loaded,
// discarded or empty.
//
// Messages name the line of the file (as an editor counts lines) that holds the fault: a
// field's line, the first line of a row, or, for a commit that refused an object, the row
// of that object. The report's counts are the loader's own: a row whose quoted text holds
// a newline counts as one line.
//
// It expects the calling thread's current connection (made by the import job).
#ifndef KVCSV_LOADER_H
#define KVCSV_LOADER_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fieldvalues.h"
#include "options.h"
#include "scanner.h"

class DTSloader {
 public:
  DTSloader(const DTSimportOptions& options, bool report);

  // DTS_SUCCESS, DTS_CLIENT_ERROR, DTS_BYTE_RANGE (also for a file with rows none of which
  // could be read), DTS_FILE_ERROR, DTS_CLASS_ATTRIBUTE or DTS_TYPE_UNSUPPORTED (or the
  // status of an interrupt, kvcsv/interrupt.h), with the message (or, with the report
  // flag, the report) in the result buffer. A failure leaves
  // the open transaction (or version access) to the job's clean-up: batches committed
  // before it stay.
  int Run(const std::string& path, const std::string& class_name);

  // Most warnings a run writes; later ones are only counted.
  static constexpr int kMaxWarnings = 8;

  // After a run that stopped: what became of the rows, for the failure text (empty when
  // nothing of the file reached the database and no commit is in doubt, unless
  // `interrupted`). Says how many rows the committed batches hold and the line from which
  // a rerun goes on; after a commit whose answer never came, that its rows may or may not
  // be in the database, with a query that tells which when the class has a unique key
  // among the file's columns.
  std::string StopReport(bool interrupted) const;

 private:
  // The first complete row of a transaction, by which a commit in doubt is checked.
  struct KeyedRow {
    int line = 0;
    std::vector<std::string> literals;  // the key's values, as SQL literals
  };

  int LoadClassesDefinition(CsvScanner* scanner, const std::string& class_name);
  int AddAttribute(const std::string& name);
  void FindUniqueKey();
  int OnBegin();
  int OnDelimiter(int column);
  int OnField(int column, CsvToken token, const std::string& text);
  int RefuseField(const std::string& refusal, const std::string& text, int column) const;
  int OnNL(int column);
  int OnEOF(int column);
  int OnEnd();
  int GetNewOid();
  int NewBatch();
  int EndTransaction();
  int SetNULL(int column);
  // Counts a finished line; sets *complete when it makes an object.
  int JudgeLine(int column, bool* complete);
  void KeepRow();
  int ReadFailure() const;
  void RecordWarning(int line, const std::string& text);
  std::string BuildWarningBuffer() const;
  std::string DoubtCheck() const;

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
  bool row_cut_ = false;  // the rest of the row's line was skipped after a field that cannot be read
  bool last_line_complete_ = false;
  int loaded_ = 0;
  int discarded_ = 0;
  int empty_lines_ = 0;
  int line_ = 1;  // the report's count: advances at each line end outside quoted text
  int read_error_ = 0;  // errno of a failed read of the file

  // Lines of the file, as an editor counts them (quoted newlines too).
  int row_line_ = 1;       // where the current row starts
  int field_line_ = 1;     // where the current token starts
  int next_row_line_ = 0;  // where the row after the current one starts; 0 at the end of the file

  // The rows the current transaction keeps, with their lines: a commit that refuses one
  // names its line.
  std::vector<std::pair<KvOid, int>> kept_;
  int committed_rows_ = 0;
  int resume_line_ = 0;  // the first line that no committed batch holds

  // A commit whose answer never came: the rows it held, and the line after them (0: the
  // end of the file).
  bool in_doubt_ = false;
  int doubt_rows_ = 0;
  int doubt_end_line_ = 0;

  // A unique key of the class whose attributes are all columns of the file: the class's
  // and the key's names as SQL names, the key's columns, the current row's values of them
  // and the first row of the transaction that has them all.
  std::string sql_class_;
  std::vector<std::string> key_names_;
  std::vector<int> key_columns_;
  std::vector<std::optional<std::string>> row_key_;
  std::optional<KeyedRow> first_keyed_row_;

  int warning_count_ = 0;
  std::vector<std::string> warnings_;  // the first kMaxWarnings, formatted
};

#endif  // KVCSV_LOADER_H
