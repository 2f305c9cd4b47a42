/* Client statuses of the local result codes of the numeric, timestamp and interval
 * routines. Both the client object model and the SQL value operations (which the
 * development server shares) map the routines' results through these, so the two
 * report the same code for the same failure. Pure functions; any thread.
 */
#ifndef KVBASE_LOCALSTATUS_H
#define KVBASE_LOCALSTATUS_H

#include "kvbase/status.h"

#ifdef __cplusplus
// Client status of a local result of the numeric routines (KVS_NUM_*); ERROR for an
// unknown one.
KvStatus KvNumericStatus(int local);
// Client status of a local result of the timestamp and interval routines (KVS_TIME_*);
// SUCCESS for an unknown one.
KvStatus KvTimeStatus(int local);
#endif

#endif
