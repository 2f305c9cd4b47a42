// Small files the server keeps beside its database in its data directory
// (backups, replication), each named after the database.
#ifndef KVS_DATA_FILES_H
#define KVS_DATA_FILES_H

#include <string>

#include "kvbase/status.h"
#include "server_settings.h"

namespace kvs {

// "<data directory>/<database><suffix>".
std::string DataFilePath(const ServerSettings& settings, const char* suffix);

// Writes `bytes` as the whole file at `path` (made or emptied first) and syncs it;
// false when it cannot.
bool WriteSyncedFile(const std::string& path, const std::string& bytes);

// Replaces the file at `path` by one holding `text`, durably: written under a
// temporary name, synced, renamed into place. KVS FILECREATERR on failure (the
// old file then stays).
KvStatus ReplaceFile(const std::string& path, const std::string& text);

}  // namespace kvs

#endif
