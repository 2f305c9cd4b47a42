// Runs a program as a child process with the test's environment: arguments, standard
// input from a file (or /dev/null), and standard output and error captured.
#ifndef KVXML_TESTS_PROGRAM_RUNNER_H
#define KVXML_TESTS_PROGRAM_RUNNER_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace kvxmltest {

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A program started as a child process; Finish waits for it and gives what it did.
class StartedProgram {
 public:
  // Starts `program` with `args` (argv[0] is `program`), reading `input` (a path; empty for
  // /dev/null) on standard input.
  StartedProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "");
  ~StartedProgram() { Finish(); }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Waits for the program's end (once); its exit status and output.
  ProgramRun Finish();
  // True while the program has not ended.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    if (WIFEXITED(status)) run_.status = WEXITSTATUS(status);
    pid_ = -1;
    return false;
  }

 private:
  std::string directory_;
  pid_t pid_ = -1;
  bool finished_ = false;
  ProgramRun run_;
};

inline StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input) {
  char pattern[] = "/tmp/kvxml-run-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  directory_ = pattern;
  const std::string out_path = directory_ + "/out";
  const std::string err_path = directory_ + "/err";
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Without a controlling terminal no password prompt can reach one.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

inline ProgramRun StartedProgram::Finish() {
  if (finished_ || directory_.empty()) return run_;
  finished_ = true;
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) run_.status = WEXITSTATUS(status);
  pid_ = -1;
  const std::string out_path = directory_ + "/out";
  const std::string err_path = directory_ + "/err";
  run_.out = FileText(out_path);
  run_.err = FileText(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  rmdir(directory_.c_str());
  return run_;
}

// Runs `program` with `args` (argv[0] is `program`), reading `input` (a path; empty for
// /dev/null) on standard input.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input = "") {
  return StartedProgram(program, args, input).Finish();
}

}  // namespace kvxmltest

#endif  // KVXML_TESTS_PROGRAM_RUNNER_H
