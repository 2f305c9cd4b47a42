// Help texts of the SQL front ends, read from lib/sqlhelp.txt under the installation
// directories that KORVANE_HOME lists.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "korvane.h"
#include "kvbase/settings.h"

namespace {

constexpr const char* kHelpFile = "/lib/sqlhelp.txt";
constexpr const char* kTopicMark = "sql> help";
// A topic, its blanks collapsed, and a directory of KORVANE_HOME at most.
constexpr size_t kTopicMax = 127;
constexpr size_t kDirectoryMax = 1007;
// A help file's line is read in pieces of this many characters at most.
constexpr int kHelpLineSize = 256;

std::string CollapseBlanks(const char* topic) {
  std::string out;
  for (const char* p = topic; *p != '\0'; ++p) {
    const bool blank = *p == ' ' || *p == '\t';
    if (!blank) {
      out += *p;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// Copies the topic's lines while their lengths, each counted with one byte more, stay
// below the buffer's size; from the first line that does not fit on, the topic's lines
// are dropped.
KvStatus CopyTopic(FILE* file, const std::string& topic, char* buffer, KvSize size) {
  const std::string key = std::string(kTopicMark) + " " + topic + "\n";
  const size_t mark_length = strlen(kTopicMark);
  buffer[0] = '\0';
  size_t used = 0;
  size_t counted = 0;
  bool found = false;
  bool full = false;
  char line[kHelpLineSize];
  while (fgets(line, sizeof line, file) != nullptr) {
    if (!found) {
      found = strcasecmp(line, key.c_str()) == 0;
      continue;
    }
    if (strncasecmp(line, kTopicMark, mark_length) == 0) break;
    const size_t length = strlen(line);
    if (full || counted + length + 1 >= size) {
      full = true;
      continue;
    }
    memcpy(buffer + used, line, length + 1);
    used += length;
    counted += length + 1;
  }
  return found ? STS_KORVANE_SUCCESS : STS_KORVANE_NOTIMPLEMENTED;
}

}  // namespace

KV_BEGIN_C

KvStatus KvSQLGetSQLHelp(const char* topic, char* buffer, KvSize size) {
  if (topic == nullptr || buffer == nullptr) return STS_KORVANE_NULLPOINTER;
  if (size == 0) return STS_KORVANE_NOTENOUGHSPACE;
  const std::string wanted = CollapseBlanks(topic);
  if (wanted.size() > kTopicMax) return STS_KORVANE_NOTIMPLEMENTED;
  const char* home = kvs_getenv_registry("KORVANE_HOME");
  if (home == nullptr) return STS_KORVANE_NOTIMPLEMENTED;
  for (const char* start = home;; ++start) {
    const char* end = strchr(start, ';');
    const size_t length = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
    if (length > kDirectoryMax) return STS_KORVANE_NOTIMPLEMENTED;
    if (length > 0) {
      const std::string path = std::string(start, length) + kHelpFile;
      FILE* file = fopen(path.c_str(), "r");
      if (file != nullptr) {
        const KvStatus st = CopyTopic(file, wanted, buffer, size);
        fclose(file);
        return st;
      }
      if (errno != ENOENT && errno != EACCES) return STS_KORVANE_OPDENIED;
    }
    if (end == nullptr) break;
    start = end;
  }
  return STS_KORVANE_NOTIMPLEMENTED;
}

KV_END_C
