// Runs kv_xmlrep as a child with an environment of the test's own and captures its
// standard error.
#ifndef KVXMLREP_TESTS_RUN_LOADER_H
#define KVXMLREP_TESTS_RUN_LOADER_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvxmlreptest {

struct LoaderRun {
  bool exited = false;    // ended by exit (else by a signal)
  int status = -1;        // exit status when exited
  int signal = 0;         // the ending signal otherwise
  std::string err;
};

inline std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `environment`: "NAME=value" words, the child's whole environment.
inline LoaderRun RunLoader(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, const std::string& err_path) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words = environment;
  std::vector<char*> envp;
  for (std::string& word : env_words) envp.push_back(word.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  LoaderRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
      run.exited = WIFEXITED(status);
      if (run.exited) run.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  run.err = FileText(err_path);
  return run;
}

}  // namespace kvxmlreptest

#endif  // KVXMLREP_TESTS_RUN_LOADER_H
