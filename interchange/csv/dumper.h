// DTSdumper: runs the export's SELECT in one version access and writes its rows as a CSV
// file: a line of column names, then one line per row, each value written by its type.
// The OID column that leads a result of several columns is skipped.
//
// It expects the calling thread's current connection (made by the export job).
#ifndef KVCSV_DUMPER_H
#define KVCSV_DUMPER_H

#include <cstdio>
#include <string>

#include "options.h"
#include "sqlstatement.h"

class DTSdumper {
 public:
  DTSdumper(const DTSexportOptions& options, bool report) : options_(options), report_(report) {}

  // DTS_SUCCESS, DTS_CLIENT_ERROR, DTS_FILE_ERROR or DTS_USAGE (not a SELECT; nothing is
  // run then), with the message (or, with the report flag, the report) in the result
  // buffer. The file at `path` is replaced only when every row was written; a failure
  // leaves it as it was, and the version access for the job's clean-up.
  int Run(const std::string& path);

 private:
  int OnBegin();
  int SelectRows(DTSstatement* statement);
  int WriteRows(DTSstatement* statement);
  int WriteHeader(const DTSstatement& statement);
  int OnField(KvStream stream, int column, std::string* line);
  int OnNL(std::string* line);
  int OnEnd();

  DTSexportOptions options_;
  bool report_;
  std::string path_;
  FILE* file_ = nullptr;
  int first_column_ = 1;  // 2 when the OID column is skipped
  int columns_ = 0;
  int rows_ = 0;   // as the statement reports them
  int lines_ = 0;  // written
};

#endif  // KVCSV_DUMPER_H
