// The process-wide job lock.
#include "runlock.h"

namespace kvcsv {

std::recursive_mutex& JobLock() {
  // Leaked on purpose: a job on another thread may still hold it while the process exits.
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace kvcsv
