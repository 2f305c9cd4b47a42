// The library's two entries, their result texts, and the small helpers callers free and
// trim with.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvxml/runs.h"
#include "kvxml/status.h"

namespace kvxml {

namespace {

std::string Text(const char* value) { return value != nullptr ? value : ""; }

XMLRunParameters ParametersOf(const char* host, const char* database, const char* user, const char* password,
                              const char* path) {
  XMLRunParameters parameters;
  parameters.host = Text(host);
  parameters.database = Text(database);
  parameters.has_user = user != nullptr;
  parameters.user = Text(user);
  parameters.has_password = password != nullptr;
  parameters.password = Text(password);
  parameters.path = Text(path);
  return parameters;
}

// The result text of an entry, sized to fit whatever the path and the error text hold.
char* ResultText(bool succeeded, bool exporting, const std::string& path, const XMLRunCounts& counts) {
  const int count = exporting ? counts.exported : counts.created;
  const std::string quoted = "\"" + path + "\"";
  std::string text;
  if (succeeded) {
    text = exporting ? "XML Data exporting completed.\n" : "XML Data loading completed.\n";
    if (count != 0) {
      text += std::to_string(count) + (count < 2 ? " object " : " objects ") + (exporting ? "exported" : "imported") +
              "\n";
    }
    text += quoted + " has been " + (exporting ? "created" : "loaded") + ".\n";
  } else {
    // What a failed import left in the database comes after its cause.
    text = quoted + " : " + XMLErrorText() + "\n" + (exporting ? "" : StopReport(counts)) +
           (exporting ? "XML Data Export failed.\n" : "XML Data Import failed.\n") +
           "\n" + quoted + " has not been " + (exporting ? "created" : "loaded") + ".";
  }
  char* result = static_cast<char*>(std::malloc(text.size() + 1));
  if (result != nullptr) std::memcpy(result, text.c_str(), text.size() + 1);
  return result;
}

// Runs `run` under the run lock on a fresh set of parameters; afterwards releases a
// connection the run may have left current on this thread (never one the caller had).
template <typename Run>
char* Entry(const XMLRunParameters& parameters, bool exporting, Run run) {
  std::unique_lock<std::mutex> lock = LockRuns();
  const KvConnection callers = KvCurrentConnection();
  XMLRunCounts counts;
  const int result = run(parameters, &counts);
  if (KvCurrentConnection() != callers) FinalCleanup();
  return ResultText(result == kRunOk, exporting, parameters.path, counts);
}

// Batches of the entries' imports.
constexpr int kEntryCommitInterval = 1024;

}  // namespace

}  // namespace kvxml

char* XMLImportDataFile(const char* host, const char* database, const char* user, const char* password,
                        const char* path) {
  kvxml::XMLRunParameters parameters = kvxml::ParametersOf(host, database, user, password, path);
  parameters.commit = true;
  parameters.commit_interval = kvxml::kEntryCommitInterval;
  return kvxml::Entry(parameters, false, kvxml::RunImport);
}

char* XMLExportDataFile(const char* host, const char* database, const char* user, const char* password,
                        const char* path) {
  kvxml::XMLRunParameters parameters = kvxml::ParametersOf(host, database, user, password, path);
  parameters.full = true;
  parameters.oid_form = true;
  return kvxml::Entry(parameters, true, kvxml::RunExport);
}

char* XMLTrim(char* string) {
  if (string == nullptr) return nullptr;
  size_t begin = 0;
  while (string[begin] != '\0' && std::isspace(static_cast<unsigned char>(string[begin]))) ++begin;
  size_t end = std::strlen(string);
  while (end > begin && std::isspace(static_cast<unsigned char>(string[end - 1]))) --end;
  std::memmove(string, string + begin, end - begin);
  string[end - begin] = '\0';
  return string;
}

KvStatus XMLFree(void* pointer) {
  std::free(pointer);
  return STS_KVXML_SUCCESS;
}
