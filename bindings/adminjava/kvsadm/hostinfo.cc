// Figures of this host: identity, memory, disk, processes and processor load.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "kvbase/filetools.h"
#include "kvbase/settings.h"
#include "kvbase/sysinfo.h"
#include "kvsadm/hostinfo.h"

namespace {

// Calls `each` with the name of every process directory under /proc.
template <typename Each>
int ForEachProcess(Each each) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int count = 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    ++count;
    each(entry->d_name);
  }
  closedir(proc);
  return count;
}

// The text of a file under /proc; empty when it cannot be opened or read (a
// process may exit between the listing and the read, which then fails).
std::string ReadProcText(const std::string& path) {
  std::string text;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = read(file, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      if (got < 0) text.clear();
      break;
    }
  }
  close(file);
  return text;
}

// User and kernel time of all processes, in clock ticks.
double ProcessTicks() {
  double ticks = 0;
  ForEachProcess([&](const char* pid) {
    const std::string text = ReadProcText(std::string("/proc/") + pid + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return;  // gone, or not readable: skipped
    unsigned long long user = 0;
    unsigned long long kernel = 0;
    // Fields after the name: state, then 10 more before utime and stime.
    if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &kernel) == 2) {
      ticks += static_cast<double>(user + kernel);
    }
  });
  return ticks;
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int32_t Processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

// Percentage of physical memory in use (as a whole number, like the platform's load).
int32_t MemoryLoad(const struct sysinfo& info) {
  uint64_t available = static_cast<uint64_t>(info.freeram) * info.mem_unit;
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    if (key == "MemAvailable:") {
      available = kb * 1024;
      break;
    }
  }
  const uint64_t total = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return total == 0 ? 0 : static_cast<int32_t>((total - std::min(available, total)) * 100 / total);
}

int32_t FreeDiskMb() {
  const char* home = kvs_getenv_registry("KORVANE_HOME");
  if (home == nullptr || home[0] == '\0') return 0;
  std::string where = std::string(home) + "/datafiles";
  if (!ft_isadirectory(where.c_str())) where = home;
  uint64_t kb = 0;
  if (!KV_STS_SUCCESS(ft_fs_freesize(where.c_str(), &kb))) return 0;
  return static_cast<int32_t>(kb / 1024);
}

}  // namespace

int32_t kvsadm_cpu_load(void) {
  const int32_t processors = Processors();
  const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double t0 = ProcessTicks();
  const double s0 = Now();
  usleep(500000);
  const double t1 = ProcessTicks();
  const double s1 = Now();
  const float load = static_cast<float>((t1 - t0) / ticks_per_second * 100.0 / ((s1 - s0) * processors));
  const auto percent = static_cast<int32_t>(load);
  return percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

void kvsadm_system_info(kvsadm_system_record* record, int dynamic_only) {
  std::memset(record, 0, sizeof *record);
  struct sysinfo info {};
  const bool have = sysinfo(&info) == 0;
  const int32_t memory_mb =
      have ? static_cast<int32_t>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20) : 0;
  if (dynamic_only == 0) {
    std::snprintf(record->processor, sizeof record->processor, "i%d", KVSADM_PROCESSOR_TYPE);
    if (SysInfoSystemId(record->system_id, 0) == 0) std::strcpy(record->system_id, "FFFFFFFFFFFF");
    record->processors = Processors();
    record->memory_mb = memory_mb;
    record->page_file =
        have ? static_cast<int32_t>(static_cast<uint64_t>(info.totalswap) * info.mem_unit / 1024000) : 0;
  }
  record->memory_used = have ? static_cast<int32_t>(static_cast<float>(MemoryLoad(info)) / 100.0f *
                                                    static_cast<float>(memory_mb))
                             : 0;
  record->free_disk_mb = FreeDiskMb();
  record->processes = ForEachProcess([](const char*) {});
  record->cpu_load = kvsadm_cpu_load();
}
