// The service table of one port monitor: registered names with their addresses and the
// connections that registered them, mirrored in the monitor's table file.
//
// The file holds one line per entry, "<name>:<address>\n", and one line whose name is
// "KVS_TRANSPORT" and whose address is the monitor's transport. A line is split at its
// first ':' (addresses hold colons themselves); names are kept to 14 characters and
// addresses to 259 when read back.
//
// Threading: a table is not locked here; the monitor uses it under its own mutex.
#ifndef PORTMON_PM_TABLE_H
#define PORTMON_PM_TABLE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "kvbase/status.h"

// Widths of a table-file line (fixed by the file format).
constexpr size_t kPmTableNameMax = 14;
constexpr size_t kPmTableAddressMax = 259;
constexpr size_t kPmTableLineMax = 338;
// Name of the line that records the monitor's transport.
constexpr const char* kPmTransportEntry = "KVS_TRANSPORT";

struct pm_table;

// Decides whether an entry stays when the table is opened: non-zero keeps it.
using pm_validator = int (*)(pm_table* table, const char* name, const char* address, int socket, void* value);
// Called for each entry by pm_table_for_each.
using pm_entry_function = void (*)(pm_table* table, const char* name, const char* address, int socket,
                                   void* value);

struct pm_table_entry {
  std::string name;     // at most 15 characters
  std::string address;  // e.g. "s:7001"
  int socket = -1;      // connection that registered it; -1 for an entry read from the file
  long owner = -1;      // user that owns the registering server; -1 when not known
};

struct pm_table {
  std::string tag;
  std::vector<pm_table_entry> entries;  // in order of insertion (file order after a load)
  pm_validator validator = nullptr;
  void* value = nullptr;
  std::string path;      // the table file
  FILE* file = nullptr;  // open for reading and appending while the table is open
};

// Opens (creating when absent) the table file of tag, loads it, and drops every entry
// that the validator does not keep. PORTMON NORMAL; a system-error status when the file
// cannot be opened, NOCONFIG when KORVANE_CFG is not set.
KvStatus pm_table_open(pm_table* table, const char* tag, pm_validator validator, void* value);

// Reads the file again: entries whose names are still in the file keep their address and
// connection; the others are released (their connections closed). Always NORMAL once the
// file is open; PMREADDBFAILED when it is not.
KvStatus pm_table_load(pm_table* table);

// The entry of that exact name (case matters), or null.
pm_table_entry* pm_table_find(pm_table* table, const char* name);
bool pm_table_has(pm_table* table, const char* name);
// Copies the entry's address into out; SVCNOREGISTER when there is none.
KvStatus pm_table_address(pm_table* table, const char* name, std::string* out);

// Registers name at address for the connection socket (-1 for none).
// NORMAL; SVCALREGISTER when a live registration or a kept entry holds the name;
// SVCREGFAILED when the line cannot be written, or when the name or address would not
// make one line of the file (empty, control characters, a ':' in the name, too long).
KvStatus pm_table_add(pm_table* table, const char* name, const char* address, int socket);

// Releases the entry and rewrites the file without it; the entry's connection goes to
// *socket when socket is not null (else it stays open). SVCNOREGISTER when absent;
// SVCUNREGFAILED when the file cannot be rewritten.
KvStatus pm_table_remove(pm_table* table, const char* name, int* socket);

void pm_table_for_each(pm_table* table, pm_entry_function function, void* value);

// Closes the file; the entries stay.
void pm_table_close(pm_table* table);

#endif
