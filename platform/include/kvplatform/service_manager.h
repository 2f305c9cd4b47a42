// The service manager as an installer sees it: the unit files that the service frame
// writes (see service_frame.h) and the starting of a service.
//
// Settings (environment first, then the settings store):
//   KORVANE_SERVICE_MANAGER  "systemd" or "direct". Default: systemd when
//                            /run/systemd/system exists and the unit directory is the
//                            default one, else direct.
// systemd: `systemctl daemon-reload`, `systemctl enable <unit>`, `systemctl start <unit>`.
// direct:  the unit's program runs without arguments (service mode) in a session of its
//          own, as a child of the starter.
// Either way a start counts once the service holds its pid file within 10 seconds.
#ifndef KVPLATFORM_SERVICE_MANAGER_H
#define KVPLATFORM_SERVICE_MANAGER_H

#include <string>

namespace kv::platform {

// An installed service: its unit file's name without ".service", and the file.
struct InstalledService {
  std::string unit;
  std::string unit_path;
};

// Checks that the unit directory can be read. Returns 0 or an errno.
int OpenServiceManager();

// Finds the unit file of `name`, ignoring ASCII case. Returns 0 with *service set, or an
// errno (ENOENT when there is none).
int OpenInstalledService(const std::string& name, InstalledService* service);

// Starts the service and waits until it runs. Returns 0 or an errno: ETIMEDOUT when it
// did not take its pid file in time, ESRCH when its program ended first.
int StartInstalledService(const InstalledService& service);

}  // namespace kv::platform

#endif
