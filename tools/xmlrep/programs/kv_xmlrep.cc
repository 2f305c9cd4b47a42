// kv_xmlrep [-recover] -cfg <config_file> <xml_file>: loads one XML data document into
// every database of the configuration file, in lock-step batches.
#include <cstdlib>

#include "engine.h"
#include "kvbase/bulkheap.h"

int main(int argc, char** argv) {
  KvSetUpBulkHeap(argv);
  kvxmlrep::Kv_Xmlrep_Environment environment;
  kvxmlrep::Kv_Xmlrep_Config config = kvxmlrep::StartUp(argc, argv, &environment);
  // An exception of the main thread is not caught: its message is printed, and the
  // process ends abnormally.
  std::exit(kvxmlrep::RunLoader(config, environment));
}
