// DTSmanager: one job from its arguments to its result text. The library entries and
// kv_dts fill the arguments, then Run checks the files, loads the options and runs the
// job under the XML library's run lock.
#ifndef KVCSV_MANAGER_H
#define KVCSV_MANAGER_H

#include <string>

#include "jobs.h"
#include "options.h"

class DTSmanager {
 public:
  explicit DTSmanager(bool report) { arguments_.report = report; }

  DTSjobArguments& arguments() { return arguments_; }
  DTSoptions& options() { return options_; }

  // kv_dts's command line (argv[0] is the program's name): DTS_SUCCESS or DTS_USAGE.
  int ParseArguments(int argc, const char* const* argv);

  // The files that must exist: DTS_SUCCESS or DTS_FILE_ERROR.
  int CheckFiles();
  // The options of the job (import and export read the options file).
  int LoadOptions();
  // Runs the job: import first, then export, then link.
  int ProcessData();

  // Starts with a fresh result buffer and runs the three steps above under the XML library's run lock,
  // stopping at the first failure. *text receives the success text, or the failure text
  // built before the job's connection is cleaned up. Returns the job's status.
  int Run(std::string* text);

  std::string SuccessText() const;
  std::string FailureText() const;

 private:
  enum class Kind { kImport, kExport, kLink };
  Kind JobKind() const;
  const std::string& JobFile() const;
  void CleanUp();

  DTSjobArguments arguments_;
  DTSoptions options_;
  DTSimport import_;
  DTSexport export_;
  DTSlink link_;
};

#endif  // KVCSV_MANAGER_H
