// The program frame shared by the two host services: it installs and removes a
// program as a system service (a systemd unit file), runs it as the service, or
// runs it in the foreground for debugging. The frame knows nothing of the work:
// each program hands it its names and three hooks.
//
// Command line: when argv[1] begins with '-' or '/' and the rest equals, ignoring
// ASCII case, "install", "remove" or "console", the frame does that and returns;
// any other command line (also none) runs the program as the service, in-process.
//
// Settings (environment first, then the settings store):
//   KORVANE_SERVICE_DIR  directory of the unit files, default /etc/systemd/system.
//                        A running service also keeps "<service name>.pid" there,
//                        locked for its life, so that -remove can find and stop it;
//                        a second start as the service finds it held, prints
//                        "<display name> is already running." and returns 1.
//
// Signals: while the worker runs, SIGINT, SIGTERM and SIGQUIT are blocked in every
// thread that the frame's caller and the worker start afterwards, and are taken by
// a thread of the frame, which runs the stop hook there (never inside a signal
// handler). The stop hook must make the worker return; the frame then returns.
#ifndef KVPLATFORM_SERVICE_FRAME_H
#define KVPLATFORM_SERVICE_FRAME_H

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

namespace kv::platform {

// Where the unit files are when KORVANE_SERVICE_DIR is not set.
inline constexpr char kDefaultServiceDirectory[] = "/etc/systemd/system";

struct ServiceInstance {
  std::string service_name;  // unit name, e.g. "KORVANE_KVSM"
  std::string display_name;  // e.g. "KORVANE Server Manager"
  std::string program_name;  // name shown in the usage lines, e.g. "kv_kvsm"

  // Called with a count and vector whose element 0 is the program or service name
  // and whose later elements are the parameters; true to go on, false to refuse.
  std::function<bool(int argc, char** argv)> parameters;

  // The work. Runs on a thread of its own until the stop hook makes it return, or
  // until it fails; its result becomes the frame's result (the process exit status).
  std::function<int()> worker;

  // Asks the worker to return. Runs on the frame's signal thread; must not block
  // for long. May run while the worker is still starting.
  std::function<void()> stop;
};

// Runs the frame for the instance on the command line. The frame's own messages
// go to `out`. Returns the process exit status: the worker's result when it ran,
// 0 after a successful install or remove, 1 on a failure of the frame.
int RunServiceFrame(const ServiceInstance& instance, int argc, char** argv, std::FILE* out = stdout);

// The directory of the unit files (KORVANE_SERVICE_DIR or the default).
std::string ServiceDirectory();

// A setting from the environment when set and not empty, else from the settings
// store; "" when neither has it.
std::string ServiceSetting(const char* name);

// Whether a running service holds the pid file at pid_path (its lock); *pid (may be
// null) then gets the process id written in it, 0 when unreadable.
bool ServicePidFileHeld(const std::string& pid_path, pid_t* pid);

// Text of a system error number: "<system text> (0x<errno in hex>)"; empty when it
// does not fit in 256 characters.
std::string ServiceErrorText(int error_number);

}  // namespace kv::platform

#endif
