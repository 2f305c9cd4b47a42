// kv_sql: the interactive SQL tool. Reads statements from standard input, runs them on one
// connection and prints their results.
//
// Exit status: 0; 1 when the connection failed (at the start, on the way, where the run
// stops and says what was committed, or at the end); 3 when a statement failed or was not
// run, so that scripts can tell.
#include <cstdio>

#include "kvadmin/frontend.h"
#include "kvsqltool/tool.h"

int main(int argc, char** argv) {
  kvsqltool::InstallInterruptHandler();
  kvsqltool::ToolOptions options;
  const int answer = kvsqltool::ReadOptions(argc, argv, options);
  if (answer != kvadmin::kAdminContinue) return answer;
  if (options.has_database) {
    if (kvsqltool::Connect(options) != kvadmin::kAdminContinue) return 1;
  } else {
    std::printf("KORVANE %d.%d Interactive Query Tool\nType 'help' for a summary of sql commands\n"
                "Run as '%s -d dbname@host' to avoid this message\n\n",
                7, 0, argv[0]);
  }
  const kvsqltool::LoopEnd end = kvsqltool::RunLoop(options, stdin, stdout);
  std::fflush(stdout);
  if (kvsqltool::Finish() != 0 || end == kvsqltool::LoopEnd::kConnectionLost) return kvsqltool::kExitConnectionFailed;
  return end == kvsqltool::LoopEnd::kAllRan ? 0 : kvsqltool::kExitStatementFailed;
}
