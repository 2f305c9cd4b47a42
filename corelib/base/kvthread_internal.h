// Thread-layer internals shared by its source files and its tests.
#ifndef KVBASE_KVTHREAD_INTERNAL_H
#define KVBASE_KVTHREAD_INTERNAL_H

#include <vector>

#include "kvbase/kvthread.h"

namespace kv {

// The keys recorded by kvs_thread_key_init, oldest first.
std::vector<kvs_thread_key> ThreadKeyTable();

// What the library does when it is unloaded: releases every recorded key,
// the most recent first, and empties the table. Keys that own their values
// first clean up the calling thread's value.
void ReleaseThreadKeys();

}  // namespace kv

#endif
