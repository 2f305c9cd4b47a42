// The port monitor's service table and its file.
#include "portmon/pm_table.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kvbase/filetools.h"
#include "portmon/pm_files.h"
#include "portmon/pm_messages.h"

namespace {

// Keeps a list of named entries in memory, each with an address and a socket, and mirrors the
// names and addresses in a text file of name:address lines. pm_table_open has to come first: it
// opens the file, loads it and lets the validator drop entries. Adding a new entry appends one
// line, while removing one rewrites the whole file. Sockets are never written, so an entry first
// read from the file holds -1 until pm_table_add gives it one. Nothing here takes a lock, so
// callers that share a table must serialize their calls.
FILE* OpenForAppend(const std::string& path) {
  // With O_APPEND every write lands at the end of the file, even after pm_table_load has rewound
  // the stream to read it.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a+");
  if (file == nullptr) close(fd);
  return file;
}

// Reads one line of at most kPmTableLineMax characters; the rest of a longer line is
// skipped so that it never passes for a line of its own. False at end of file.
bool ReadLine(FILE* file, std::string* line) {
  line->clear();
  int c = getc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    // Characters past the limit are still read but not stored, which leaves the stream at the
    // start of the next line.
    if (line->size() < kPmTableLineMax) line->push_back(static_cast<char>(c));
    c = getc(file);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// The bytes are compared as unsigned, since with a signed char those from 0x80 up would be
// negative and count as control characters.
bool HasControl(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7f) return true;
  }
  return false;
}

// A name and an address that make exactly one line that reads back the same.
bool FitsOneLine(const char* name, const char* address) {
  if (name == nullptr || address == nullptr || name[0] == '\0') return false;
  if (strlen(name) > 15 || strlen(address) > kPmTableAddressMax) return false;
  // pm_table_load splits at the first colon, so a colon in the name would move part of it into the
  // address. The address itself may contain colons.
  if (strchr(name, ':') != nullptr) return false;
  return !HasControl(name) && !HasControl(address);
}

bool WriteLine(FILE* file, const pm_table_entry& entry) {
  return fprintf(file, "%s:%s\n", entry.name.c_str(), entry.address.c_str()) > 0;
}

// Writes every entry to a new file and puts it in place of the old one, so that a crash
// mid-way never leaves a half-written table behind.
bool RewriteFile(pm_table* table) {
  const std::string fresh = table->path + ".new";
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    close(fd);
    unlink(fresh.c_str());
    return false;
  }
  bool ok = true;
  for (const pm_table_entry& entry : table->entries) ok = ok && WriteLine(out, entry);
  // The data has to reach the disk before the rename; otherwise a crash could leave the new name
  // on a file with missing contents.
  ok = ok && fflush(out) == 0 && fsync(fileno(out)) == 0;
  // fclose stands first so that the stream is closed even when an earlier step failed.
  ok = (fclose(out) == 0) && ok;
  if (!ok || rename(fresh.c_str(), table->path.c_str()) != 0) {
    unlink(fresh.c_str());
    return false;
  }
  // The old stream still refers to the file that the rename replaced, so lines appended through it
  // would be lost.
  if (table->file != nullptr) fclose(table->file);
  table->file = OpenForAppend(table->path);
  return table->file != nullptr;
}

void CloseSocket(int socket) {
  if (socket < 0) return;
  shutdown(socket, SHUT_RDWR);
  close(socket);
}

}  // namespace

KvStatus pm_table_open(pm_table* table, const char* tag, pm_validator validator, void* value) {
  table->tag = tag != nullptr ? tag : "";
  table->entries.clear();
  table->validator = validator;
  table->value = value;
  char path[FT_PATH_BUF];
  if (!pm_table_path(tag, path, sizeof path)) return STS_PORTMON_NOCONFIG;
  table->path = path;
  table->file = OpenForAppend(table->path);
  if (table->file == nullptr) return syserror_makests(KV_SYSCALL_OPEN);
  pm_table_load(table);
  if (validator != nullptr) {
    // The index moves on only past an entry that stays. If the second of three entries is refused
    // at i = 1, the third slides into index 1 and is checked next.
    for (size_t i = 0; i < table->entries.size();) {
      const pm_table_entry& entry = table->entries[i];
      if (validator(table, entry.name.c_str(), entry.address.c_str(), entry.socket, value) == 0) {
        // The name is copied because pm_table_remove erases the entry that the reference points
        // to.
        const std::string name = entry.name;
        pm_table_remove(table, name.c_str(), nullptr);
      } else {
        ++i;
      }
    }
  }
  return STS_PORTMON_NORMAL;
}

// Rebuilds the list in file order. A name already in memory keeps its whole entry, socket and
// address included; a new name starts with socket -1. Whatever is left in the old list afterwards
// was not in the file.
KvStatus pm_table_load(pm_table* table) {
  if (table->file == nullptr) return STS_PORTMON_PMREADDBFAILED;
  fflush(table->file);
  rewind(table->file);
  std::vector<pm_table_entry> fresh;
  std::string line;
  while (ReadLine(table->file, &line)) {
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    // "db:tcp:5" gives the name "db" and the address "tcp:5"; a line without a colon is all name,
    // with an empty address.
    std::string address = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (name.size() > kPmTableNameMax) name.resize(kPmTableNameMax);
    if (address.size() > kPmTableAddressMax) address.resize(kPmTableAddressMax);
    bool moved = false;
    for (auto it = table->entries.begin(); it != table->entries.end(); ++it) {
      if (it->name == name) {
        fresh.push_back(std::move(*it));
        table->entries.erase(it);
        moved = true;
        break;
      }
    }
    if (!moved) fresh.push_back(pm_table_entry{std::move(name), std::move(address), -1});
  }
  // Reading up to end of file sets a flag on the stream that would otherwise linger into the
  // appends that follow.
  clearerr(table->file);
  // Entries no longer in the file are gone, and so are their registrations.
  for (const pm_table_entry& gone : table->entries) CloseSocket(gone.socket);
  table->entries = std::move(fresh);
  return STS_PORTMON_NORMAL;
}

// The pointer leads into the table's vector, so adding, removing or loading entries can invalidate
// it.
pm_table_entry* pm_table_find(pm_table* table, const char* name) {
  if (name == nullptr) return nullptr;
  for (pm_table_entry& entry : table->entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool pm_table_has(pm_table* table, const char* name) { return pm_table_find(table, name) != nullptr; }

KvStatus pm_table_address(pm_table* table, const char* name, std::string* out) {
  const pm_table_entry* entry = pm_table_find(table, name);
  if (entry == nullptr) return STS_PORTMON_SVCNOREGISTER;
  *out = entry->address;
  return STS_PORTMON_NORMAL;
}

KvStatus pm_table_add(pm_table* table, const char* name, const char* address, int socket) {
  if (!FitsOneLine(name, address)) return STS_PORTMON_SVCREGFAILED;
  if (pm_table_entry* old = pm_table_find(table, name); old != nullptr) {
    // A name with a live socket is taken, even when the same address is offered again.
    if (old->socket >= 0) return STS_PORTMON_SVCALREGISTER;
    // The file already holds this line, so only the socket is filled in and nothing is written.
    if (old->address == address) {
      old->socket = socket;
      return STS_PORTMON_NORMAL;
    }
    // The name is known under another address and has no socket. The validator decides whether the
    // old entry still counts; without a validator it stays and the new one is refused.
    const bool keep =
        table->validator == nullptr ||
        table->validator(table, old->name.c_str(), old->address.c_str(), old->socket, table->value) != 0;
    if (keep) return STS_PORTMON_SVCALREGISTER;
    KvStatus removed = pm_table_remove(table, name, nullptr);
    if (!KV_STS_SUCCESS(removed)) return STS_PORTMON_SVCREGFAILED;
  }
  pm_table_entry entry{name, address, socket};
  // The line must be flushed to the file before the entry joins the list, so a failed write adds
  // nothing in memory.
  if (table->file == nullptr || !WriteLine(table->file, entry) || fflush(table->file) != 0) {
    return STS_PORTMON_SVCREGFAILED;
  }
  table->entries.push_back(std::move(entry));
  return STS_PORTMON_NORMAL;
}

// Hands the entry's socket to the caller through the pointer, or -1 when the name is unknown. The
// socket is not closed here.
KvStatus pm_table_remove(pm_table* table, const char* name, int* socket) {
  if (socket != nullptr) *socket = -1;
  for (auto it = table->entries.begin(); it != table->entries.end(); ++it) {
    if (it->name != name) continue;
    if (socket != nullptr) *socket = it->socket;
    // The entry has to go first, because RewriteFile writes out whatever the list still holds.
    table->entries.erase(it);
    return RewriteFile(table) ? STS_PORTMON_NORMAL : STS_PORTMON_SVCUNREGFAILED;
  }
  return STS_PORTMON_SVCNOREGISTER;
}

// The function must not remove entries: the next one would slide into the freed index and be
// passed over.
void pm_table_for_each(pm_table* table, pm_entry_function function, void* value) {
  for (size_t i = 0; i < table->entries.size(); ++i) {
    const pm_table_entry& entry = table->entries[i];
    function(table, entry.name.c_str(), entry.address.c_str(), entry.socket, value);
  }
}

void pm_table_close(pm_table* table) {
  if (table->file != nullptr) fclose(table->file);
  // A null stream makes a later load, or the adding of a new entry, fail instead of using a closed
  // file. Entries and their sockets are left as they are.
  table->file = nullptr;
}
