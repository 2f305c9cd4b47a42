/* Message facilities of the port monitor and its administration command, and the one
 * path by which the programs of this folder print or log a status.
 *
 * The core library's facility table does not hold these facilities, so every status of
 * this folder is formatted here: the code's own facility record is looked up among the
 * ones below (and any added with pm_add_facility), and anything else falls back to the
 * core table. Threading: lookups may run on any thread; pm_add_facility is meant for
 * start-up, before other threads print. */
#ifndef PORTMON_PM_MESSAGES_H
#define PORTMON_PM_MESSAGES_H

#include <stdint.h>
#include <stdio.h>

#include "kvbase/export.h"
#include "kvbase/kvthread.h"
#include "kvbase/status.h"

// clang-format off
#define KVFAC KV_NUMBERS_FAC
#define KVMSG KV_NUMBERS_MSG
#define KVMSG_RESERVED KV_NUMBERS_RESERVED
enum {
#include "portmon.def"
#include "pmadm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_CODES_FAC
#define KVMSG KV_CODES_MSG
#define KVMSG_RESERVED KV_CODES_RESERVED
KV_STS_ENUM {
#include "portmon.def"
#include "pmadm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED
// clang-format on

KV_BEGIN_C

/* The facility records; static for the life of the process. */
KV_EXPORT const sts_facility* pm_facility_portmon(void);
KV_EXPORT const sts_facility* pm_facility_pmadm(void);

/* Adds a further facility record (the server manager's) to the ones searched; the record
 * must live for the process. At most 8 records are added; later ones are ignored. */
KV_EXPORT void pm_add_facility(const sts_facility* facility);

/* The record that holds status's facility, or null (then the core table applies). */
KV_EXPORT const sts_facility* pm_find_facility(KvStatus status);

/* Formats status's message with its arguments (words as in sts_msgl) into dest
 * (KV_STS_MSG_SIZE bytes), without the leading dash. Returns dest. */
KV_EXPORT char* pm_sts_msgl(char* dest, KvStatus status, int argc, const intptr_t* args);

/* Writes status's message as one time-stamped line to out (see msglog_putmsg), under
 * mutex when one is given. Arguments are pointer-sized words (const char* for %s).
 * Returns the result of msglog_putmsg; EOF when out is null. */
KV_EXPORT int pm_putsts(FILE* out, kvs_mutex* mutex, KvStatus status, int argc, ...);

KV_END_C

#endif
