// kv_kvsm: the server-management service, run as a system service or in a console.
#include "kvplatform/service_frame.h"
#include "portmon/kvsm_service.h"

int main(int argc, char** argv) {
  // Client threads may still be finishing when main returns; the service lives on.
  static kv::kvsm::Service service;
  kv::platform::ServiceInstance instance;
  instance.service_name = "KORVANE_KVSM";
  instance.display_name = "KORVANE Server Manager";
  instance.program_name = "kv_kvsm";
  instance.parameters = [](int, char**) { return true; };
  instance.worker = [] { return service.Run(); };
  instance.stop = [] { service.Stop(); };
  return kv::platform::RunServiceFrame(instance, argc, argv);
}
