// The job driver: file checks, options, the job itself and the result texts.
#include "manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "kvcsv/dts.h"
#include "kvxml/runs.h"
#include "messages.h"

namespace {

struct Wording {
  const char* done;    // heading of the success text
  const char* failed;  // heading of the failure text
  const char* verb;
};

// Fixed texts, by job kind: import, export, link.
constexpr Wording kWordings[] = {
    {"Data Import completed.\n", "Data Import failed.\n", "loaded"},
    {"Data Export completed.\n", "Data Export failed.\n", "created"},
    {"Establishing Relationship completed.\n", "Establishing Relationship failed.\n", "loaded"},
};

// A file the job reads: it must exist and be no directory (which opens, but reads as
// nothing on some systems and fails on others).
int MustExist(const std::optional<std::string>& path) {
  struct stat info;
  if (!path) return DTS_SUCCESS;
  if (stat(path->c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return DTS_SUCCESS;
    errno = EISDIR;
  }
  return kvcsv::FileError(DTS_FILE_ERROR, "%s: %s\n", *path);
}

// A result text cut to the size callers are promised.
std::string Bounded(const std::string& text) {
  return text.size() < DTS_RESULT_SIZE ? text : text.substr(0, DTS_RESULT_SIZE - 1);
}

}  // namespace

DTSmanager::Kind DTSmanager::JobKind() const {
  if (arguments_.importJob) return Kind::kImport;
  if (arguments_.exportJob) return Kind::kExport;
  return Kind::kLink;
}

const std::string& DTSmanager::JobFile() const {
  static const std::string none;
  const std::optional<std::string>& file = JobKind() == Kind::kLink ? arguments_.xrdFile : arguments_.csvFile;
  return file ? *file : none;
}

int DTSmanager::CheckFiles() {
  if (arguments_.importJob) {
    if (const int status = MustExist(arguments_.csvFile.value_or("")); status != DTS_SUCCESS) return status;
  }
  if (const int status = MustExist(arguments_.optionsFile); status != DTS_SUCCESS) return status;
  return MustExist(arguments_.xrdFile);
}

int DTSmanager::LoadOptions() {
  switch (JobKind()) {
    case Kind::kImport:
      return options_.LoadImportOptions(arguments_.optionsFile, arguments_.csvFile.value_or(""));
    case Kind::kExport:
      return options_.LoadExportOptions(arguments_.optionsFile);
    case Kind::kLink:
      break;
  }
  return DTS_SUCCESS;
}

int DTSmanager::ProcessData() {
  switch (JobKind()) {
    case Kind::kImport:
      return import_.Run(arguments_, options_.import_options());
    case Kind::kExport:
      return export_.Run(arguments_, options_.export_options());
    case Kind::kLink:
      break;
  }
  return link_.Run(arguments_, options_.link_options());
}

std::string DTSmanager::SuccessText() const {
  // A parse-only import stores nothing, and says so.
  static constexpr Wording kParseOnly = {"Data Import checked (parseOnly): nothing was stored.\n", "",
                                         "checked, not loaded"};
  const bool parse_only = JobKind() == Kind::kImport && !options_.import_options().commitTransaction;
  const Wording& wording = parse_only ? kParseOnly : kWordings[static_cast<int>(JobKind())];
  return Bounded(std::string(wording.done) + DTSResultMessage() + "\"" + JobFile() + "\" has been " + wording.verb +
                 ".\n");
}

std::string DTSmanager::FailureText() const {
  const Wording& wording = kWordings[static_cast<int>(JobKind())];
  return Bounded("\"" + JobFile() + "\" : " + DTSResultMessage() + "\n" + wording.failed + "\n\"" + JobFile() +
                 "\" has not been " + wording.verb + ".");
}

void DTSmanager::CleanUp() {
  import_.Disconnect();
  export_.Disconnect();
  link_.Disconnect();
}

int DTSmanager::Run(std::string* text) {
  // The result buffer, the CSV line and the XML library's documents are process-wide:
  // a job runs under the XML library's run lock, so jobs and XML runs take turns.
  std::unique_lock<std::mutex> lock = kvxml::LockRuns();
  kvcsv::StartJobMessages();
  int status = CheckFiles();
  if (status == DTS_SUCCESS) status = LoadOptions();
  if (status == DTS_SUCCESS) status = ProcessData();
  if (status == DTS_SUCCESS) {
    *text = SuccessText();
  } else {
    *text = FailureText();
    CleanUp();
  }
  return status;
}
