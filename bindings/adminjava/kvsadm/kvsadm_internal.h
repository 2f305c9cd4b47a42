// What the administration routines share between their files.
#ifndef KVSADM_KVSADM_INTERNAL_H
#define KVSADM_KVSADM_INTERNAL_H

#include <string>

#include "kvsadm/kvsadm.h"

namespace kvsadm {

// The file families' scans.
enum ScanFamily { kConfigScan, kLogScan, kJournalScan, kBackupScan, kScanFamilies };

// <KORVANE_CFG>/<db>.cfg, and <KORVANE_LOG>/<file>.
std::string ConfigPath(const char* db);
std::string LogPath(const char* file);
// Closes one family's scan.
void CloseScan(int family);
// Forgets the directory settings found so far (tests change them).
void ForgetDirectories();
// The shared expansion buffer of data-file paths (CFG_FILEPATH_SIZE bytes).
char* ExpansionBuffer();

// Sleeps through the test seam or kvs_process_sleep.
void Sleep(int seconds);

}  // namespace kvsadm

#endif
