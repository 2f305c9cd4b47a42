// kvregsvr [-u] [-s] <module>: registers an in-process server module (calls its
// DllRegisterServer) or, with -u, unregisters it (DllUnregisterServer). -s prints
// nothing. Exit status 0 when the entry succeeded, 1 otherwise.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvcom/api.h"

namespace {

constexpr char kUsage[] = "usage: kvregsvr [-u] [-s] <module>\n";

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else if (argv[i][0] == '-' || module != nullptr) {
      std::fputs(kUsage, stderr);
      return 1;
    } else {
      module = argv[i];
    }
  }
  if (module == nullptr) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // A file named on the command line is loaded from that file, not searched for.
  char resolved[PATH_MAX];
  const std::string path = realpath(module, resolved) != nullptr ? resolved : module;
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (!silent) std::fprintf(stderr, "kvregsvr: cannot load %s: %s\n", module, dlerror());
    return 1;
  }
  auto call = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
  if (call == nullptr) {
    if (!silent) std::fprintf(stderr, "kvregsvr: %s has no entry %s\n", module, entry);
    return 1;
  }
  const HRESULT hr = call();
  if (FAILED(hr)) {
    if (!silent) {
      std::fprintf(stderr, "kvregsvr: %s in %s failed (0x%08X): %s\n", entry, module, static_cast<unsigned>(hr),
                   kvcom_hresult_text(hr));
    }
    return 1;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, module);
  return 0;
}
