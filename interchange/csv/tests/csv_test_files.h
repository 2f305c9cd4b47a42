// Files the CSV tests write: a temporary folder removed with everything in it when the
// test ends.
#ifndef KVCSV_TESTS_CSV_TEST_FILES_H
#define KVCSV_TESTS_CSV_TEST_FILES_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kvcsvtest {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/kvcsv-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  // Writes `text` to the file `name` in the folder; returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = Path(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef KV_DTS_PROGRAM_PATH
// Runs kv_dts with `arguments` (a shell text) and its standard input empty; its exit status,
// and in *output what it printed.
inline int RunKvDts(const std::string& arguments, std::string* output) {
  const std::string command = std::string(KV_DTS_PROGRAM_PATH) + " " + arguments + " </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  output->clear();
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace kvcsvtest

#endif  // KVCSV_TESTS_CSV_TEST_FILES_H
