// The three library entries: each fills a DTSmanager and runs its job.
#include <cstdlib>
#include <cstring>

#include "kvcsv/dts.h"
#include "manager.h"

namespace {

// A null pointer becomes an unset optional, while "" stays a given but empty value, so the two
// remain distinct in the job's arguments.
std::optional<std::string> Given(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

void SetConnection(DTSmanager* manager, const char* host, const char* database, const char* user,
                   const char* password) {
  DTSjobArguments& arguments = manager->arguments();
  arguments.host = Given(host);
  arguments.database = Given(database);
  arguments.user = Given(user);
  arguments.password = Given(password);
}

// The text is built in a local string, so the strdup copy is what outlives both that string and
// the entry's manager.
char* RunJob(DTSmanager* manager) {
  std::string text;
  manager->Run(&text);
  return strdup(text.c_str());
}

}  // namespace

extern "C" {

char* DTSImportCSVFile(const char* host, const char* database, const char* user, const char* password,
                       const char* csv_file, const char* options_file, const char* class_name) {
  DTSmanager manager(true);
  SetConnection(&manager, host, database, user, password);
  manager.arguments().importJob = true;
  manager.arguments().csvFile = Given(csv_file);
  manager.arguments().optionsFile = Given(options_file);
  // The class name goes into the import options, not the arguments, because DTSimport::Run reads
  // options.className; a null leaves it unset.
  manager.options().import_options().className = Given(class_name);
  return RunJob(&manager);
}

char* DTSExportCSVFile(const char* host, const char* database, const char* user, const char* password,
                       const char* csv_file, const char* options_file, const char* select_statement) {
  DTSmanager manager(true);
  SetConnection(&manager, host, database, user, password);
  manager.arguments().exportJob = true;
  manager.arguments().csvFile = Given(csv_file);
  manager.arguments().optionsFile = Given(options_file);
  // Like the import's class name, the statement travels in the options, which DTSexport::Run hands
  // whole to the dumper.
  manager.options().export_options().selectStmt = Given(select_statement);
  return RunJob(&manager);
}

char* DTSLinkXRDFile(const char* host, const char* database, const char* user, const char* password,
                     const char* xrd_file, const char* options_file) {
  DTSmanager manager(true);
  SetConnection(&manager, host, database, user, password);
  manager.arguments().linkJob = true;
  // A link fills xrdFile and leaves csvFile unset; DTSlink::Run takes its input path from xrdFile
  // alone.
  manager.arguments().xrdFile = Given(xrd_file);
  manager.arguments().optionsFile = Given(options_file);
  return RunJob(&manager);
}

}  // extern "C"
