// kv_odl: the older command of the schema tool (see its usage text). The exit code is the
// low byte of the run's KVODL status.
#include "front_end.h"
#include "kvbase/bulkheap.h"

int main(int argc, char** argv) {
  KvSetUpBulkHeap(argv);
  return odl_main(argc, argv);
}
