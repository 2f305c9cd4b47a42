// Temporary files of the schema tool.
#include "temp_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

std::string sdl_make_temp_file(const char* stem, int* fd) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = dir != nullptr && *dir != '\0' ? dir : P_tmpdir;
  pattern += "/";
  pattern += stem;
  pattern += "-XXXXXX";
  // mkstemp writes the chosen name over the six X characters, so the pattern needs a writable
  // buffer that ends in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int opened = mkstemp(name.data());
  if (opened < 0) return std::string();
  if (fd != nullptr) {
    *fd = opened;
  } else {
    close(opened);
  }
  return std::string(name.data());
}

void SdlTempFile::Remove() {
  // Clearing the path makes a second call, such as the destructor's, do nothing. A failed unlink
  // is not reported.
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}
