// The loader engine: one thread and one connection per database, meeting at a barrier
// before every batch. The party completing the barrier parses the next batch on its own
// connection into the shared object list; every thread then applies that batch to its
// database in one transaction. The recovery file names every database with the objects it
// holds already (done once it holds the whole document), from before the first batch to the
// end of the run, and is deleted when every database is done.
#ifndef KVXMLREP_ENGINE_H
#define KVXMLREP_ENGINE_H

#include "startup.h"

namespace kvxmlrep {

// Exit statuses of a completed run.
constexpr int kRunSucceeded = 140935177;  // every database loaded
constexpr int kRunFailed = 140935202;     // at least one failed

// Loads the configured databases (with -recover, each from its first object not committed
// yet, and none the recovery file marks done) and returns the run's exit status: succeeded
// only when every database holds the whole document.
int RunLoader(Kv_Xmlrep_Config& config, const Kv_Xmlrep_Environment& environment);

}  // namespace kvxmlrep

#endif  // KVXMLREP_ENGINE_H
