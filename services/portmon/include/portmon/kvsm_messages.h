/* Message facility of the server-management service: its status constants
 * (STS_KVSM_*) and its facility record. */
#ifndef PORTMON_KVSM_MESSAGES_H
#define PORTMON_KVSM_MESSAGES_H

#include "kvbase/export.h"
#include "kvbase/status.h"

#define KVFAC KV_NUMBERS_FAC
#define KVMSG KV_NUMBERS_MSG
#define KVMSG_RESERVED KV_NUMBERS_RESERVED
enum {
#include "kvsm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

#define KVFAC KV_CODES_FAC
#define KVMSG KV_CODES_MSG
#define KVMSG_RESERVED KV_CODES_RESERVED
KV_STS_ENUM{
#include "kvsm.def"
};
#undef KVFAC
#undef KVMSG
#undef KVMSG_RESERVED

KV_BEGIN_C

/* The KVSM facility record; static for the life of the process. */
KV_EXPORT const sts_facility* kvsm_facility(void);

/* Makes the port-monitor status printer (pm_putsts, pm_sts_msgl) know the KVSM
 * codes. Safe to call more than once; meant for start-up. */
KV_EXPORT void kvsm_register_facility(void);

KV_END_C

#endif
