// Shared fixture of the stub generator tests: each test runs in a fresh temporary
// directory that is also the current directory (the generators write there), parses a
// KVODL text into the model, runs a generator with its error stream captured, compares
// generated files with golden files (date texts masked), and runs programs.
#ifndef KVSCHEMA_TESTS_STUB_TEST_SUPPORT_H
#define KVSCHEMA_TESTS_STUB_TEST_SUPPORT_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "schema_test_support.h"
#include "stub_generator.h"

extern char** environ;

namespace kvschema_test {

// The 24-character date text of generated files, masked for comparisons.
inline std::string MaskDates(const std::string& text) {
  static const std::regex kDate("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                "[ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  return std::regex_replace(text, kDate, "<DATE>");
}

inline std::string SampleSchema() { return ReadFile(std::string(KVODL_EXAMPLES_DIR) + "/library.odl"); }

// A program's exit status (-1 when it did not end normally) and what it wrote on its
// standard output and error streams together.
struct ProgramRun {
  int status = -1;
  std::string output;
};

// Runs `args` (the program first, looked up in PATH) in the current directory, with
// `extra_env` ("NAME=value" entries) added to the environment.
inline ProgramRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  ProgramRun run;
  char path[] = "/tmp/kvschema-run-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return run;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  run.output = ReadFile(path);
  unlink(path);
  return run;
}

class StubTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_dir_);
    SchemaTest::TearDown();
  }

  // Writes `text` as `name` in the current directory and parses it as the schema file.
  int ParseHere(const std::string& text, const std::string& name = "t.odl") {
    WriteFile(name, text);
    ctx().schema_file = name;
    ctx().odl_file = name;
    ctx().error_file = Path("errors");
    return ctx().parse();
  }

  // Runs a generator on the model; its error stream goes to *err.
  template <class Generator>
  int Generate(std::string* err = nullptr) {
    Generator generator(ctx());
    testing::internal::CaptureStderr();
    const int result = generator.generate();
    const std::string text = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    return result;
  }

  static bool Exists(const std::string& name) { return std::filesystem::exists(std::filesystem::symlink_status(name)); }

  // Compares each named file of the current directory with the golden file of the same
  // name in `set`, dates masked. With KVSCHEMA_UPDATE_GOLDEN set, rewrites the golden files.
  static void ExpectGolden(const std::string& set, const std::vector<std::string>& files) {
    const std::string dir = std::string(KVSCHEMA_GOLDEN_DIR) + "/" + set;
    const bool update = std::getenv("KVSCHEMA_UPDATE_GOLDEN") != nullptr;
    if (update) std::filesystem::create_directories(dir);
    for (const std::string& file : files) {
      ASSERT_TRUE(Exists(file)) << file;
      const std::string actual = MaskDates(ReadFile(file));
      if (update) {
        WriteFile(dir + "/" + file, actual);
        continue;
      }
      EXPECT_EQ(actual, ReadFile(dir + "/" + file)) << set << "/" << file;
    }
  }

  std::filesystem::path previous_dir_;
};

}  // namespace kvschema_test

#endif  // KVSCHEMA_TESTS_STUB_TEST_SUPPORT_H
