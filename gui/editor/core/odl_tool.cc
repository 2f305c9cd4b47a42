// Running the schema tool for export and import.
#include "kveditor/odl_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kveditor/editor_ui.h"
#include "kvplatform/spawn.h"
#include "text_format.h"

namespace kveditor {
namespace {

// Text is collected in pieces of about this size before the limit is applied. A piece can reach 81
// characters, when a line break at length 79 adds two.
constexpr size_t kChunk = 80;
// The limit counts the carriage returns that ReadErrorFile inserts.
constexpr size_t kKeep = 400;

// Appends a chunk; while the text is past the limit its first line goes (a single line
// longer than the limit stays whole).
void AppendChunk(std::string* text, std::string* chunk) {
  text->append(*chunk);
  chunk->clear();
  // Dropping from the front keeps the end of the output. Two lines of 302 and 200 characters make
  // 502, so the first goes and 200 remain. The loop also stops when the only line break is the
  // last character, as erasing would leave nothing.
  while (text->size() > kKeep) {
    size_t line_end = text->find('\n');
    if (line_end == std::string::npos || line_end + 1 == text->size()) break;
    text->erase(0, line_end + 1);
  }
}

// A temporary error file of our own, created empty; its name, or empty when none could
// be made.
std::string MakeErrorFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kv_editorXXXXXX";
  // mkstemp replaces the X characters in place and creates the file, so the name is final only
  // after this call. Only the name is needed, so the descriptor is closed.
  int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  close(fd);
  return name;
}

}  // namespace

// Returns false only when the file cannot be opened; the text is then empty.
bool ReadErrorFile(const std::string& path, std::string* text) {
  text->clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string chunk;
  char previous = '\0';
  for (int c; (c = std::fgetc(file)) != EOF; previous = static_cast<char>(c)) {
    // A bare "\n" becomes "\r\n", while an existing "\r\n" stays as it is. The previous character
    // is kept outside the chunk, so a pair split between two chunks is still recognised.
    if (c == '\n' && previous != '\r') chunk.push_back('\r');
    chunk.push_back(static_cast<char>(c));
    if (chunk.size() >= kChunk) AppendChunk(text, &chunk);
  }
  if (!chunk.empty()) AppendChunk(text, &chunk);
  std::fclose(file);
  return true;
}

// For an export of database "sales" on host "alpha" this gives -d sales@alpha -errfile, the error
// file, -odl and the path. An import differs only in lacking -odl.
std::vector<std::string> OdlArguments(bool export_schema, const std::string& database, const std::string& host,
                                      const std::string& error_file, const std::string& path) {
  std::vector<std::string> args = {"-d", database + "@" + host, "-errfile", error_file};
  if (export_schema) args.push_back("-odl");
  args.push_back(path);
  return args;
}

bool RunOdlTool(EditorUi& ui, OdlReporter& reporter, bool export_schema, const std::string& database,
                const std::string& host, const std::string& path, const std::string& program) {
  WaitCursor wait(ui);
  const std::string error_file = MakeErrorFile();
  int wait_status = 0;
  int start_error = kv::platform::RunToCompletion(
      program, OdlArguments(export_schema, database, host, error_file, path), -1, &wait_status);
  bool started = start_error == 0;
  // A tool ended by a signal gets 128 plus the signal number, as in a shell: signal 9 gives 137.
  // This keeps it from being taken for success.
  int exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  std::string tail;
  bool have_tail = started && exit_code != 0 && !error_file.empty() && ReadErrorFile(error_file, &tail);
  // The file is removed whatever the outcome, so its text has to be read before this line.
  if (!error_file.empty()) std::remove(error_file.c_str());
  // The wait cursor ends before any of the messages below can appear.
  wait.End();
  if (!started) {
    ui.ShowMessage(Printf("Unable to start %s,\ncheck your PATH setting.\n", kOdlProgram), MessageIcon::kError);
    return false;
  }
  if (exit_code == 0) return true;
  if (have_tail) {
    reporter.ShowErrorDialog(tail);
  } else {
    ui.ShowMessage(Printf("The Korvane program %s processing your request\nhas returned an error code (%d).",
                          kOdlProgram, exit_code),
                   MessageIcon::kError);
  }
  return false;
}

}  // namespace kveditor
