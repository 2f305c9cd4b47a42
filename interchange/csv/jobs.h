// The three jobs (import, export, link): each connects on the calling thread, runs its
// worker (loader, dumper or linker) and disconnects, stopping at the first failure.
#ifndef KVCSV_JOBS_H
#define KVCSV_JOBS_H

#include <optional>
#include <string>

#include "korvane.h"
#include "options.h"

// What a job is asked to do, filled by the library entries or by kv_dts's command line.
// Strings not given are empty optionals.
struct DTSjobArguments {
  std::optional<std::string> host;
  std::optional<std::string> database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  int port = 0;  // port-monitor port from the command line, 0 when none
  bool exportJob = false;
  bool importJob = false;
  bool linkJob = false;
  std::optional<std::string> csvFile;
  std::optional<std::string> xrdFile;
  std::optional<std::string> optionsFile;
  bool report = false;          // put the job's counts into the success text
  bool passwordPrompt = false;  // ask for the password on the terminal (kv_dts only)
};

// The connection of one job. It becomes the calling thread's current connection at
// Connect and stays so until Disconnect.
class DTSjob {
 public:
  DTSjob() = default;
  DTSjob(const DTSjob&) = delete;
  DTSjob& operator=(const DTSjob&) = delete;
  virtual ~DTSjob() = default;

  // Ends what the connection is doing (version access or transaction), drops it as the
  // current connection, disconnects and frees it. Nothing when the job holds no
  // connection. DTS_SUCCESS or DTS_CLIENT_ERROR.
  int Disconnect();

 protected:
  enum class Access { kUpdate, kReadOnly };
  // Connects with the transport options; read-only data access for an export, infinite
  // lock wait and flagged lookups for an update job with accessForUpdate.
  int Connect(const DTSjobArguments& arguments, const DTStransportOptions& transport, Access access,
              bool access_for_update);

 private:
  KvConnection connection_ = 0;
};

class DTSimport : public DTSjob {
 public:
  int Run(const DTSjobArguments& arguments, const DTSimportOptions& options);
};

class DTSexport : public DTSjob {
 public:
  int Run(const DTSjobArguments& arguments, const DTSexportOptions& options);
};

class DTSlink : public DTSjob {
 public:
  int Run(const DTSjobArguments& arguments, const DTSlinkOptions& options);
};

#endif  // KVCSV_JOBS_H
