// kv_partition: formats the raw partitions of this host that can hold data files,
// assigns them to a database, frees them and tells who holds them. It works on the
// partitions themselves and never connects to a server.
//
// A raw partition is a block device, or a file under /dev (or under the directory the
// setting KORVANE_RAWDEV_ROOT names), after every link is followed.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kvadmin/commands.h"
#include "kvbase/devices.h"
#include "kvbase/msglog.h"
#include "kvbase/settings.h"

namespace {

using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::kAdminContinue;

// Lines of this command go to standard output as time-stamped message lines.
void Say(const std::string& text) { msglog_putmsg(stdout, nullptr, nullptr, text.c_str()); }
int Fail(KvStatus status) {
  msglog_putsts(stdout, nullptr, nullptr, status, 0);
  return 1;
}

// Whether `path` (resolved) lies inside the directory `root` (resolved).
bool Inside(const std::filesystem::path& path, const std::string& root) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
  if (error || base.empty()) return false;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return p != path.end();
}

bool IsRawDevice(const char* device) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(device, error);
  if (error) return false;
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return false;
  if (S_ISBLK(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) return false;
  const char* root = kvs_getenv_registry("KORVANE_RAWDEV_ROOT");
  return Inside(resolved, "/dev") || (root != nullptr && *root != '\0' && Inside(resolved, root));
}

struct PartitionOptions {
  const char* device = nullptr;
  const char* database = nullptr;
};

// Reads -f (and -d when `with_database`); a missing one prints its error (exit 1).
int ReadOptions(int argc, char** argv, bool with_database, PartitionOptions* options) {
  static const struct option kLong[] = {{"file", required_argument, nullptr, 'f'},
                                        {"database", required_argument, nullptr, 'd'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  const int answer = AdminHandlerOptions(
      argc, argv, with_database ? "-f:d:h" : "-f:h", kLong,
      with_database ? " -f <rawdevice> -d <database>\n" : " -f <rawdevice>\n", [&](int opt, const char* value) {
        if (opt == 'f') options->device = value;
        if (opt == 'd') options->database = value;
        return kAdminContinue;
      });
  if (answer != kAdminContinue) return answer;
  const char* program = kvadmin::AdminProgramName();
  if (with_database && (options->device == nullptr || options->database == nullptr)) {
    std::fprintf(stderr, "Error:missing argument: Use %s ... %s -f <rawdevice> -d <database>\n", program, argv[0]);
    return 1;
  }
  if (options->device == nullptr) {
    std::fprintf(stderr, "Error:missing raw device name: %s ... %s -f <rawdevice>\n", program, argv[0]);
    return 1;
  }
  if (!IsRawDevice(options->device)) return Fail(STS_CFG_NOTADEVICE);
  return kAdminContinue;
}

// Clears the partition's owner, then checks that it reads as free.
int Reset(int argc, char** argv) {
  PartitionOptions options;
  const int answer = ReadOptions(argc, argv, false, &options);
  if (answer != kAdminContinue) return answer;
  char owner[CFG_SILO_NAME_SIZE] = {};
  KvStatus status = cfg_silo_ioctl(options.device, CFG_SILO_CHECKED_RESET, owner);
  if (KV_STS_SUCCESS(status)) status = cfg_silo_ioctl(options.device, CFG_SILO_GET, owner);
  if (!KV_STS_SUCCESS(status)) return Fail(status);
  if (owner[0] != '\0') {
    Say("Unexpected error");
    return 1;
  }
  Say("Operation Completed");
  return 0;
}

int Allocate(int argc, char** argv) {
  PartitionOptions options;
  const int answer = ReadOptions(argc, argv, true, &options);
  if (answer != kAdminContinue) return answer;
  char owner[CFG_SILO_NAME_SIZE + 256] = {};
  std::snprintf(owner, sizeof(owner), "%s", options.database);
  const KvStatus status = cfg_silo_ioctl(options.device, CFG_SILO_BIND, owner);
  return KV_STS_SUCCESS(status) ? 0 : Fail(status);
}

int Info(int argc, char** argv) {
  PartitionOptions options;
  const int answer = ReadOptions(argc, argv, false, &options);
  if (answer != kAdminContinue) return answer;
  char owner[CFG_SILO_NAME_SIZE] = {};
  const KvStatus status = cfg_silo_ioctl(options.device, CFG_SILO_GET, owner);
  if (!KV_STS_SUCCESS(status)) return Fail(status);
  Say(owner[0] != '\0' ? std::string(options.device) + " partition is reserved by " + owner
                       : std::string(options.device) + " partition is free");
  return 0;
}

const kvadmin::AdminCommand kCommands[] = {
    {"initialize", Reset}, {"init", Reset},     {"deallocate", Reset}, {"dealloc", Reset},
    {"allocate", Allocate}, {"alloc", Allocate}, {"describe", Info},    {"info", Info},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string("Usage: ") + argv[0] +
                            " [-vqVh] <command> [-h] ...\n"
                            "  initialize|init    Format a partition\n"
                            "  allocate|alloc     Assign a partition to a database\n"
                            "  deallocate|dealloc Unassign a partition\n"
                            "  info               Partition info\n";
  const kvadmin::AdminProgram program{"kv_partition", "-v::qVhp::d:", usage.c_str(), kCommands,
                                      sizeof kCommands / sizeof kCommands[0]};
  return kvadmin::AdminMain(program, argc, argv);
}
