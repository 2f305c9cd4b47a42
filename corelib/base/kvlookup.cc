// Host and service look-ups and calendar splitting, each serialised under
// its own process-wide mutex.
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvbase/kvthread.h"
#include "kvbase/sysinfo.h"

namespace {

// Host and service look-ups share this lock; the own-name fallback runs after it is released.
pthread_mutex_t g_name_service_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_time_lock = PTHREAD_MUTEX_INITIALIZER;

// Whether `host` is this computer's own name, whole or as its network name. A machine
// whose hosts file does not list its own name still reaches itself under that name.
bool IsOwnName(const char* host) {
  // gethostname may cut a long name without terminating it; the zeroed last byte, kept out of the
  // size passed, ends the string.
  char whole[256] = {};
  if (gethostname(whole, sizeof whole - 1) != 0 || whole[0] == '\0') return false;
  char node[SYSINFO_NAME_BUF] = {};
  return strcasecmp(host, whole) == 0 || strcasecmp(host, SysInfoNodeName(node)) == 0;
}

}  // namespace

KV_BEGIN_C

int kvs_gethostbyname(const char* host, uint32_t* addr) {
  if (host == nullptr || addr == nullptr) return 0;
  errno = 0;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // IPv4 only, which is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  pthread_mutex_lock(&g_name_service_lock);
  int err = getaddrinfo(host, nullptr, &hints, &found);
  int result = 0;
  if (err == 0 && found != nullptr) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    *addr = in->sin_addr.s_addr;
    result = 1;
  }
  pthread_mutex_unlock(&g_name_service_lock);
  // The address has been copied out by now, and the list belongs to this call alone, so it is
  // freed outside the lock.
  if (found != nullptr) freeaddrinfo(found);
  if (result == 0 && IsOwnName(host)) {
    *addr = htonl(INADDR_LOOPBACK);
    result = 1;
  }
  return result;
}

// The port stays in network byte order: port 80 reads as 0x5000 on a little-endian machine. A null
// protocol matches any protocol.
int kvs_getservbyname(const char* service, const char* protocol, uint16_t* port) {
  if (service == nullptr || port == nullptr) return 0;
  errno = 0;
  servent entry;
  servent* found = nullptr;
  // Holds the strings that entry points to, so only the port number may leave this function.
  char buffer[1024];
  pthread_mutex_lock(&g_name_service_lock);
  int err = getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &found);
  int result = 0;
  if (err == 0 && found != nullptr) {
    *port = static_cast<uint16_t>(found->s_port);
    result = 1;
  }
  pthread_mutex_unlock(&g_name_service_lock);
  return result;
}

int kvs_localtime(time_t seconds, struct tm* out) {
  pthread_mutex_lock(&g_time_lock);
  // localtime_r need not re-read TZ itself; tzset changes process-wide state, hence the lock.
  tzset();
  localtime_r(&seconds, out);
  pthread_mutex_unlock(&g_time_lock);
  return 0;
}

int kvs_gmtime(time_t seconds, struct tm* out) {
  pthread_mutex_lock(&g_time_lock);
  gmtime_r(&seconds, out);
  pthread_mutex_unlock(&g_time_lock);
  return 0;
}

KV_END_C
