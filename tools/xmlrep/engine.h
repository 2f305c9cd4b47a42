// The loader engine: one thread and one connection per database, meeting at a barrier
// before every batch. The party completing the barrier parses the next batch on its own
// connection into the shared object list; every thread then applies that batch to its
// database in one transaction. The recovery file names every database still to load with
// the objects it holds already, from before the first batch to the end of the run.
#ifndef KVXMLREP_ENGINE_H
#define KVXMLREP_ENGINE_H

#include "startup.h"

namespace kvxmlrep {

// Exit statuses of a completed run.
constexpr int kRunSucceeded = 140935177;  // every database loaded
constexpr int kRunFailed = 140935202;     // at least one failed

// Loads the configured databases (with -recover, only those the recovery file names,
// each from its first object not committed yet) and returns the run's exit status.
int RunLoader(Kv_Xmlrep_Config& config, const Kv_Xmlrep_Environment& environment);

}  // namespace kvxmlrep

#endif  // KVXMLREP_ENGINE_H
