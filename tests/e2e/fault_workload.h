// Client work shared by the fault tests, done through the public client interface
// against a development server: a one-class schema, batches of objects committed, and
// the question whether an object is there.
#ifndef E2E_FAULT_WORKLOAD_H
#define E2E_FAULT_WORKLOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "korvane.h"

namespace faults {

constexpr const char* kDatabase = "demo";
constexpr const char* kItemClass = "Item";
constexpr const char* kItemNumber = "n";

// A connected context; null after a failure (whose text goes to *error).
KvContext* Connect(std::string* error);
// Aborts an open transaction, disconnects and frees; nothing for null.
void Release(KvContext* ctx);

// The class Item with one integer attribute n, committed in schema-change mode.
KvStatus CreateItemSchema(KvContext* ctx);
// On a connection of its own: the class Item created as above. "" when it is there, else
// what failed.
std::string LoadItemSchema();

// In an open transaction: `count` new Items whose n is `number`; identifiers appended.
KvStatus CreateItems(KvContext* ctx, int32_t count, int32_t number, std::vector<KvOid>* oids);

// In its own transaction: `count` new Items with n = number, committed. The identifiers
// are appended to *oids as soon as they are known, before the commit is asked for.
KvStatus CommitItems(KvContext* ctx, int32_t count, int32_t number, std::vector<KvOid>* oids);

// On a connection of its own: the number of Items the database holds; -1 on failure.
long CountItems();

enum class Presence { kPresent, kAbsent, kError };

// In an open transaction: whether `oid` is an object, and its n when present.
Presence ReadItem(KvContext* ctx, KvOid oid, int32_t* number);

}  // namespace faults

#endif
