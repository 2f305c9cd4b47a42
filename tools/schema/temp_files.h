// Temporary files of the schema tool (the error file of a run, the preprocessor's output):
// made with mkstemp, readable and writable by the owner only, in $TMPDIR or else the
// system's temporary directory.
#ifndef KVSCHEMA_TEMP_FILES_H
#define KVSCHEMA_TEMP_FILES_H

#include <string>
#include <utility>

// A new empty file named after `stem`; its path, and its open descriptor in *fd (closed
// when fd is null). An empty path (errno set) when it cannot be made.
std::string sdl_make_temp_file(const char* stem, int* fd);

// A temporary file that is removed when the object goes (unless released).
class SdlTempFile {
 public:
  SdlTempFile() = default;
  explicit SdlTempFile(const char* stem) { path_ = sdl_make_temp_file(stem, nullptr); }
  ~SdlTempFile() { Remove(); }
  SdlTempFile(const SdlTempFile&) = delete;
  SdlTempFile& operator=(const SdlTempFile&) = delete;
  const std::string& path() const { return path_; }
  // Takes charge of the file at `path` (removing the one held before).
  void Adopt(std::string path) {
    Remove();
    path_ = std::move(path);
  }
  void Remove();

 private:
  std::string path_;
};

#endif  // KVSCHEMA_TEMP_FILES_H
