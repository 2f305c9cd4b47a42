// Files the CSV tests write: a temporary folder removed with everything in it when the
// test ends.
#ifndef KVCSV_TESTS_CSV_TEST_FILES_H
#define KVCSV_TESTS_CSV_TEST_FILES_H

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

}  // namespace kvcsvtest

#endif  // KVCSV_TESTS_CSV_TEST_FILES_H
