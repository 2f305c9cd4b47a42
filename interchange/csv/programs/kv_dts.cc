// kv_dts: imports a CSV file into a class, exports the rows of a SELECT to a CSV file, or
// establishes relationships from an XRD file. Prints the job's result text on standard
// error and exits with the job's status (5 for a usage error). Ctrl-C or SIGTERM stops
// the job where it can say how far it got; the process then ends by that signal, after
// the failure text.
#include <signal.h>

#include <cstdio>
#include <string>

#include "arguments.h"
#include "interrupt.h"
#include "kvcsv/dts.h"
#include "kvbase/bulkheap.h"
#include "manager.h"

int main(int argc, char** argv) {
  KvSetUpBulkHeap(argv);
  DTSmanager manager(true);
  if (manager.ParseArguments(argc, argv) != DTS_SUCCESS) {
    PrintDTSUsage(stderr, argv[0]);
    return DTS_USAGE;
  }
  AskDTSPassword(&manager.arguments());
  kvcsv::CatchInterrupts();
  std::string text;
  const int status = manager.Run(&text);
  fprintf(stderr, "%s\n\n", text.c_str());
  const int interrupt = kvcsv::InterruptSignal();
  if (interrupt != 0 && status == kvcsv::InterruptedStatus(interrupt)) {
    fflush(stderr);
    signal(interrupt, SIG_DFL);
    raise(interrupt);
  }
  return status;
}
