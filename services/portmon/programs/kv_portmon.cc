// kv_portmon: the port monitor, run as a service or in the console.
#include "kvplatform/service_frame.h"
#include "portmon/pm_monitor.h"

int main(int argc, char** argv) {
  PortMonitor monitor;
  kv::platform::ServiceInstance instance;
  instance.service_name = "KORVANE_Portmon";
  instance.display_name = "KORVANE Port Monitor";
  instance.program_name = "kv_portmon";
  instance.parameters = [&monitor](int count, char** vector) { return monitor.Parameters(count, vector); };
  instance.worker = [&monitor] { return monitor.Run(); };
  instance.stop = [&monitor] { monitor.Stop(); };
  return kv::platform::RunServiceFrame(instance, argc, argv);
}
