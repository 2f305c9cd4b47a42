// The loader's inputs: command line, environment, configuration file, recovery file and
// per-server log files, read and checked in order before any thread starts, with the
// settings echoed on standard error.
#ifndef KVXMLREP_STARTUP_H
#define KVXMLREP_STARTUP_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "exceptions.h"

namespace kvxmlrep {

// The pattern a server text (database@host) must match.
extern const char kServerPattern[];
// The pattern a commit text must contain.
extern const char kCommitPattern[];
// Largest objects per batch; a larger commit value is cut to it.
constexpr int kMaxCommit = 1000000;
// A configuration line holds at most this many characters, terminator included.
constexpr size_t kConfigLineSize = 1000;
// A recovery file line of this many characters or more ends the reading.
constexpr size_t kRecoveryLineSize = 2000;

struct Kv_Xmlrep_Args {
  struct Local_Exception {
    // Prints the usage text and ends the process with exit status 1.
    class Usage_Error : public Exception::Base {
     public:
      [[noreturn]] explicit Usage_Error(const std::string& program);
    };
  };

  bool recover = false;
  std::string configuration_file;
  std::string xml_file;

  static Kv_Xmlrep_Args Parse(int argc, const char* const* argv);
};

struct Kv_Xmlrep_Environment {
  std::string home;
  std::string log_directory;
  std::string xml_name;  // the XML file's name after its last '/'

  static Kv_Xmlrep_Environment Read(const Kv_Xmlrep_Args& args);
};

struct Kv_Xmlrep_Server {
  std::string database;
  std::string host;
  // What the server is, whatever its spelling: the database's name in small letters
  // (database names match without case) and the host's address, or "this host" for any
  // name of this computer ("localhost", its own name, a loopback address). Set by
  // ServerFrom.
  std::string identity;
  std::string log_name;
  std::shared_ptr<std::ofstream> log;
  int64_t committed = 0;  // recovery entries: objects already committed in this database
  // A commit whose outcome is not known (its reply was lost, or the loader stopped while
  // it ran): the objects the database holds if it was made, and an object it created,
  // whose presence tells that it was (0: it created none). No commit in doubt: 0 and 0.
  int64_t pending_end = 0;
  uint32_t pending_probe = 0;
  // Recovery entries: the database holds the whole document (it is not loaded again).
  bool done = false;

  bool InDoubt() const { return pending_end > committed; }
  void ClearDoubt() {
    pending_end = 0;
    pending_probe = 0;
  }

  std::string text() const { return database + "@" + host; }
  // The same database, however the two are spelt (a server made without ServerFrom is
  // known by its text alone).
  bool operator==(const Kv_Xmlrep_Server& other) const { return Key() == other.Key(); }
  std::string Key() const { return identity.empty() ? text() : identity; }
};

// The server `text` (database@host) names, with its identity. `file` held the text, for
// the refusal of a text that does not match kServerPattern.
Kv_Xmlrep_Server ServerFrom(const std::string& text, const std::string& file);

struct Kv_Xmlrep_Config {
  bool recover = false;
  std::vector<Kv_Xmlrep_Server> servers;  // configuration order, no duplicates
  std::string configuration_file;
  std::string recovery_directory;
  std::string commit_text;
  int commit = 0;
  std::string xml_file;
  std::string recovery_file;
  std::string log_directory;
  std::vector<Kv_Xmlrep_Server> recovery;  // the recovery list
};

// Reads the configuration file into `config` (servers, recovery directory, commit text)
// and echoes each line read.
void ReadConfiguration(Kv_Xmlrep_Config* config);
// Checks the recovery directory and the commit text, and sets the commit number.
void CheckConfiguration(Kv_Xmlrep_Config* config);
// The recovery file's entries, in file order. A line is "db@host committed", followed by
// " end 0x<object>" while a commit is in doubt, or by " done" once the database holds the
// whole document.
std::vector<Kv_Xmlrep_Server> ReadRecoveryFile(const std::string& path);
// Replaces the recovery file by `entries` (a temporary file renamed over it).
void WriteRecoveryFile(const std::string& path, const std::vector<Kv_Xmlrep_Server>& entries);
// After a run: a server that succeeded is marked done, one that failed is not; either
// joins the list unless present (its committed count and commit in doubt are updated).
void UpdateRecoveryList(std::vector<Kv_Xmlrep_Server>* list, const Kv_Xmlrep_Server& server, bool succeeded);

// Every start-up step in order; returns the checked configuration with its log files
// open and its recovery list read.
Kv_Xmlrep_Config StartUp(int argc, const char* const* argv, Kv_Xmlrep_Environment* environment);

// One echo line: label, spaces to column 32, "\t: " and value.
std::string EchoLine(const std::string& label, const std::string& value);

}  // namespace kvxmlrep

#endif  // KVXMLREP_STARTUP_H
