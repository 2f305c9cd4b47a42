/* Listings for administration tools: the port monitors that run on this host and the
 * services that one of them has registered.
 *
 * Both return texts allocated with malloc that the caller frees. Threading: they use the
 * process's pid-file copy and administration turn, so one thread at a time may call them. */
#ifndef PORTMON_PM_LIST_H
#define PORTMON_PM_LIST_H

#include "kvbase/export.h"
#include "kvbase/status.h"

KV_BEGIN_C

/* The tags of the monitors running on this host (those whose table file is in
 * KORVANE_CFG and whose pid file is held), joined by ':', in *list; null when none
 * runs. Returns 1; PMADM NOKVCONFIG when KORVANE_CFG is not set; SS ABORT when the
 * directory cannot be searched; SS INSFMEM when memory is short. */
KV_EXPORT KvStatus pm_list_portmons(char** list);

/* Asks the running monitor of tag for its services: *transport_index gets the transport's
 * index (1 tcp) and *list the names joined by ':' (null when there is none). Returns 1;
 * SS ABORT when the monitor does not run, cannot be reached or answers short; SS INSFMEM
 * when memory is short. */
KV_EXPORT KvStatus pm_list_services(const char* tag, int* transport_index, char** list);

KV_END_C

#endif
