/* Host figures for the administration tool, and the splitting of a SQL script into the
 * statements the tool runs one by one. Threading: one call at a time (the splitter keeps
 * the end-of-statement test's state, which is process-wide). */
#ifndef KVSADM_HOSTINFO_H
#define KVSADM_HOSTINFO_H

#include <stdint.h>

#include <string>
#include <vector>

#include "kvbase/export.h"

/* Processor type reported for this host's processors (x86_64). */
#define KVSADM_PROCESSOR_TYPE 8664

typedef struct kvsadm_system_record {
  char processor[64];   /* "i%d" of the processor type */
  char system_id[32];   /* 12 hexadecimal digits, or "FFFFFFFFFFFF" */
  int32_t processors;
  int32_t memory_mb;    /* physical memory */
  int32_t page_file;    /* swap bytes / 1024000 */
  int32_t memory_used;  /* load percentage / 100 x physical memory in MB */
  int32_t free_disk_mb; /* of <KORVANE_HOME>/datafiles, else of KORVANE_HOME; 0 without it */
  int32_t processes;
  int32_t cpu_load;     /* 0..100 over a 500 ms sample */
} kvsadm_system_record;

KV_BEGIN_C

/* Fills the record; with dynamic_only only memory_used, free_disk_mb, processes and
 * cpu_load are measured and the rest is zero. Figures that cannot be read are 0. */
KV_EXPORT void kvsadm_system_info(kvsadm_system_record* record, int dynamic_only);
/* The processors' load over a 500 ms sample, 0 to 100. */
KV_EXPORT int32_t kvsadm_cpu_load(void);

KV_END_C

namespace kvsadm {

// The next line of `script` from *position: up to and including the next newline, or to
// the end; a last line without one has its trailing blanks, tabs and carriage returns
// replaced by one newline. False when the script is exhausted.
bool NextLine(const std::string& script, size_t* position, std::string* line);

// The statements of a SQL script in order: lines joined until a line ends a statement
// outside a BEGIN ... END block; blank lines before a statement are dropped, and a last
// statement without ';' is kept. Statements of any length.
std::vector<std::string> SplitSql(const std::string& script);

}  // namespace kvsadm

#endif
