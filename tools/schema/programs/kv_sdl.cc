// kv_sdl: the schema tool. One job per run: load a KVODL schema into a database, parse it,
// or generate stubs from it (see the usage text). The exit code is the low byte of the
// job's KVODL status.
#include "front_end.h"
#include "kvbase/bulkheap.h"

int main(int argc, char** argv) {
  KvSetUpBulkHeap(argv);
  return sdl_main(argc, argv);
}
