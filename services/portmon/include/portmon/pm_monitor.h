// The port monitor: registers data servers, answers clients' lookups over TCP, and
// takes administration commands from its pipes.
//
// The service frame calls Parameters, then Run on a worker thread, and Stop from its
// signal thread. Inside Run two threads share the table, the state and the reply record
// under one mutex: the worker (connections) and the administration thread (commands).
// Connections are read without the mutex and without blocking: a request is handled
// only once it has arrived whole, and one whose first byte takes longer than
// kPmFirstByteTimeoutMs or whose whole takes longer than kPmRequestTimeoutMs is dropped,
// so a slow or idle client never holds up other clients or the administrators. The
// connections waiting are capped, in all and per peer address; past a cap the one
// waiting longest is dropped, so that idle connections from any number of addresses
// cannot keep out a client that sends its request at once.
//
// A name is registered only by a local server whose user is root, the monitor's own
// user, or the owner of the database's configuration file (KORVANE_CFG/<name>.cfg);
// other registrations get reply 31. The worker also watches every registration's
// connection: when the server's end closes (the server ended, however it ended), the
// registration goes as an unregistration would take it, and SRVCRASHED is logged. An
// unregistration on a new connection is taken only from the user that owns the
// registered server, or from root.
// Lines that a peer can make the monitor write at will are rate-limited.
#ifndef PORTMON_PM_MONITOR_H
#define PORTMON_PM_MONITOR_H

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvbase/kvthread.h"
#include "kvbase/lograte.h"
#include "kvbase/status.h"
#include "portmon/pm_table.h"
#include "portmon/pm_wire.h"

class PortMonitor {
 public:
  PortMonitor();
  ~PortMonitor();
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;

  // argv[0] is the program; no parameter keeps "tcp", one parameter names the transport;
  // more are refused.
  bool Parameters(int argc, char** argv);

  // Starts the monitor and serves until Stop. Returns 0 after Stop, with its listening
  // socket closed and its pid file let go (left in place with its record), so that a
  // monitor started as soon as this one's worker has returned finds both free. After a failure it
  // logs the status and PMABORTED, closes the listening socket, the table and the log,
  // deletes the pid file it created, and returns the status. Where the failure has a
  // cause of its own (a monitor already runs, the address is taken), that line comes
  // first. The lines also go to standard error, so that whoever started the monitor
  // sees why it ended.
  //
  // The pid file is claimed before the log is opened: opening the log moves its older
  // generations on, and a second monitor must stop before it does that to the log of
  // the monitor that runs.
  int Run();

  // Makes Run return: the pid file stays and the table file keeps the registrations for
  // the next start.
  void Stop();

 private:
  KvStatus Start();
  KvStatus ClaimPidFile();
  int FatalExit(KvStatus status);
  void LogFatal(KvStatus status, const char* name = nullptr);
  void ServeConnections();
  void AdministrationLoop();
  void HandleRequest(int connection, kvs_pm_message* header, const char* payload);
  void Register(int connection, kvs_pm_message* reply, const char* payload);
  void Unregister(int connection, kvs_pm_message* reply);
  void Lookup(int connection, kvs_pm_message* reply);
  void HandleCommand(const pm_admin_command& command, std::string& payload);
  void Reply(int connection, kvs_pm_message* reply, uint32_t code);
  void Log(KvStatus status, const char* name = nullptr);
  void WriteLogSummaries(bool all);
  void WatchRegistrations(std::vector<int>* sockets);
  void CheckRegistration(int socket);
  void DropIfServerGone(const char* name);
  void ServerGone(const std::string& name);
  bool MayRegister(int connection, const char* name, uid_t* registrar);
  // Whether `user` may serve the database `name`: root, the monitor's own user, or the
  // owner of its configuration file.
  static bool MayServe(uid_t user, const char* name);
  bool MayUnregister(int connection, const char* name);

  static int Validate(pm_table* table, const char* name, const char* address, int socket, void* value);

  std::string transport_ = "tcp";
  const char* tag_;
  int state_ = PM_STATE_ENABLED;
  pm_table table_;
  bool table_open_ = false;
  bool bad_transport_ = false;  // the table file was written for another transport
  KvStatus cause_ = 0;          // why the start failed, when it has a line of its own
  std::string cause_text_;      // that line's argument
  int listener_ = -1;
  int command_reader_ = -1;
  int reply_writer_ = -1;
  pm_admin_reply reply_{};
  FILE* log_ = nullptr;
  kvs_mutex log_mutex_;
  kv::LogRateLimit log_limit_;
  std::mutex sync_;  // the table, the state and the reply record
  int stop_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread admin_thread_;
};

#endif
