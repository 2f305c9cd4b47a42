// The job lock: one process-wide mutex held around each whole job of the library (the
// entries and kv_dts), because the result buffer, the CSV line and the XML library's
// document handles and current document are shared by every job in the process. The XML
// library's own runs take one lock of this kind too; JobLock() is the one place to point
// at theirs so that a CSV job and an XML run exclude each other as well.
#ifndef KVCSV_RUNLOCK_H
#define KVCSV_RUNLOCK_H

#include <mutex>

namespace kvcsv {

// The process-wide job lock (never destroyed).
std::recursive_mutex& JobLock();

}  // namespace kvcsv

#endif  // KVCSV_RUNLOCK_H
