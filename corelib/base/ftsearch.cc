// File tools: directory scans that return the entries a regular expression finds.
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kvbase/filetools.h"

KvStatus ft_search_init(const char* directory, const char* pattern, ft_search* search) {
  errno = 0;
  if (directory == nullptr || pattern == nullptr || search == nullptr) return STS_SS_ABORT;
  const size_t length = std::strlen(directory);
  if (length >= sizeof search->directory) return STS_SS_ABORT;
  if (regcomp(&search->pattern, pattern, REG_EXTENDED | REG_NOSUB) != 0) return STS_SS_ABORT;
  // The directory is opened by name: the process's current directory stays
  // as it is, so other threads' relative paths keep their meaning.
  search->handle = opendir(directory);
  if (search->handle == nullptr) {
    const int saved = errno;
    regfree(&search->pattern);
    errno = saved;
    return STS_SS_ABORT;
  }
  std::memcpy(search->directory, directory, length + 1);
  search->started = 0;
  return STS_SS_NORMAL;
}

KvStatus ft_search_pattern(ft_search* search, char* path) {
  errno = 0;
  if (search == nullptr || path == nullptr || search->handle == nullptr) return STS_SS_ABORT;
  search->started = 1;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(search->handle);
    if (entry == nullptr) return STS_SS_ABORT;
    if (regexec(&search->pattern, entry->d_name, 0, nullptr, 0) != 0) continue;
    // Joined directly rather than rooted at "/": a relative directory must
    // stay relative, since the scan never changes the current directory.
    std::string complete = search->directory;
    if (!complete.empty() && complete.back() != '/') complete += '/';
    complete += entry->d_name;
    if (complete.size() >= FT_PATH_BUF) continue;
    std::memcpy(path, complete.c_str(), complete.size() + 1);
    return STS_SS_NORMAL;
  }
}

int ft_search_free(ft_search* search) {
  errno = 0;
  if (search == nullptr || search->handle == nullptr) return 1;
  regfree(&search->pattern);
  closedir(search->handle);
  search->handle = nullptr;
  return 1;
}
