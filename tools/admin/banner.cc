// The version banner of the administration commands and kv_sql.
#include <unistd.h>

#include "kvadmin/frontend.h"
#include "kvbase/sysinfo.h"

namespace kvadmin {

namespace {

// Prints a two-line banner, the first line from the constants below and the second from what the
// running host reports about itself.
constexpr int kMajor = 7;
constexpr int kMinor = 0;
constexpr int kPatch = 9;
constexpr int kEditionBits = 32;
constexpr const char* kBuildDate = "Oct 10 2005";
// The processor type the banner names for x86_64 hosts.
constexpr int kProcessorType = 8664;

}  // namespace

void AdminPrintBanner(std::FILE* out) {
  std::fprintf(out, "KORVANE Version %d.%d.%d (%dbit Edition) - %s.\n", kMajor, kMinor, kPatch, kEditionBits,
               kBuildDate);
  char node[SYSINFO_NAME_BUF];
  char release[SYSINFO_NAME_BUF];
  SysInfoNodeName(node);
  SysInfoRelease(release);
  int major = 0;
  int minor = 0;
  // A release such as "5.14.0" gives 5 and 14. Parts that do not parse keep the 0 set above.
  std::sscanf(release, "%d.%d", &major, &minor);
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 when it cannot tell, which is then counted as one processor.
  if (processors < 1) processors = 1;
  std::fprintf(out, "%s - %s %d.%d - %d - %d %s", node, "Linux", major, minor, kProcessorType,
               static_cast<int>(processors), processors > 1 ? "CPUs" : "CPU");
  char id[SYSINFO_NAME_BUF];
  if (SysInfoSystemId(id, 0)) {
    std::fprintf(out, " - %s\n", id);
  } else {
    std::fputs("\n", out);
  }
}

}  // namespace kvadmin
