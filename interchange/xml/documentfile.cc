// Opening an XML document file for reading.
#include "documentfile.h"

#include <sys/stat.h>

#include <cerrno>

namespace kvxml {

FILE* OpenDocumentForReading(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

}  // namespace kvxml
