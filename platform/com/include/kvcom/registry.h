// HKEY_CLASSES_ROOT, kept in the settings store (see kvplatform/settings_store.h): a key
// is the line "HKCR\<key path>=<default value>" and a named value the line
// "HKCR\<key path>|<name>=<data>". Key paths separate their parts with '\' and, like
// every store name, compare ignoring ASCII case. A key exists when a line names it or
// anything under it.
//
// Results: S_OK; REGDB_E_READREGDB when the store cannot be read; REGDB_E_WRITEREGDB
// when it cannot be rewritten or the path or value would not make one line.
#ifndef KVCOM_REGISTRY_H
#define KVCOM_REGISTRY_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvcom/types.h"

namespace kv::com::registry {

// Sets the key's default value (creating the key).
KVCOM_EXPORT HRESULT SetKey(std::string_view path, std::string_view default_value);
// Creates the key with an empty default value unless it has a line of its own already.
KVCOM_EXPORT HRESULT EnsureKey(std::string_view path);
// Sets a named value of the key.
KVCOM_EXPORT HRESULT SetNamedValue(std::string_view path, std::string_view name, std::string_view data);
// The default value, or a named value; nullopt when it is not there or the store cannot
// be read.
KVCOM_EXPORT std::optional<std::string> ReadKey(std::string_view path);
KVCOM_EXPORT std::optional<std::string> ReadNamedValue(std::string_view path, std::string_view name);
// Removes the key with its values and every key under it; S_OK also when none was there.
KVCOM_EXPORT HRESULT DeleteTree(std::string_view path);
// The lines of the key and everything under it, in store order, as ("<path>" or
// "<path>\<sub>" with "|<name>" for a named value, data).
KVCOM_EXPORT std::vector<std::pair<std::string, std::string>> ListTree(std::string_view path);

}  // namespace kv::com::registry

#endif  // KVCOM_REGISTRY_H
