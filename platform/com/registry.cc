// HKEY_CLASSES_ROOT as lines of the settings store.
#include "kvcom/registry.h"

#include "kvplatform/settings_store.h"

namespace kv::com::registry {
namespace {

using kv::platform::SettingsLookup;
using kv::platform::SettingsWrite;

// Turns registry calls into operations on single settings-store lines, whose names are built from
// this root, the key path and, for a named value, '|' and its name. The writing and deleting calls
// check their parts first and pass the store's outcome through FromWrite, while the reading calls
// reduce every failed lookup to nullopt.
constexpr std::string_view kRoot = "HKCR\\";

std::string KeyName(std::string_view path) { return std::string(kRoot) + std::string(path); }

std::string ValueName(std::string_view path, std::string_view name) {
  return KeyName(path) + "|" + std::string(name);
}

// A '|' inside a part would blur key and value: SetKey on "A|B" would write "HKCR\A|B", the very
// line that holds value B of key A.
bool ValidPart(std::string_view text) { return !text.empty() && text.find('|') == std::string_view::npos; }

HRESULT FromWrite(kv::platform::SettingsWriteResult result) {
  switch (result.outcome) {
    case SettingsWrite::kDone:
    // Removing an absent line counts as success, so DeleteTree can be repeated.
    case SettingsWrite::kMissing:
      return S_OK;
    case SettingsWrite::kCannotOpen:
      return REGDB_E_READREGDB;
    default:
      return REGDB_E_WRITEREGDB;
  }
}

std::optional<std::string> Read(const std::string& name) {
  auto result = kv::platform::ReadSetting(name);
  if (result.lookup != SettingsLookup::kFound) return std::nullopt;
  return std::move(result.value);
}

}  // namespace

HRESULT SetKey(std::string_view path, std::string_view default_value) {
  if (!ValidPart(path)) return REGDB_E_WRITEREGDB;
  return FromWrite(kv::platform::WriteSetting(KeyName(path), default_value));
}

HRESULT EnsureKey(std::string_view path) {
  if (!ValidPart(path)) return REGDB_E_WRITEREGDB;
  auto found = kv::platform::ReadSetting(KeyName(path));
  if (found.lookup == SettingsLookup::kFound) return S_OK;
  // An unreadable store must not pass for a missing key, or the write below would be tried without
  // knowing whether a default value exists.
  if (found.lookup == SettingsLookup::kCannotOpen) return REGDB_E_READREGDB;
  return SetKey(path, "");
}

HRESULT SetNamedValue(std::string_view path, std::string_view name, std::string_view data) {
  if (!ValidPart(path) || !ValidPart(name)) return REGDB_E_WRITEREGDB;
  return FromWrite(kv::platform::WriteSetting(ValueName(path, name), data));
}

std::optional<std::string> ReadKey(std::string_view path) { return Read(KeyName(path)); }

std::optional<std::string> ReadNamedValue(std::string_view path, std::string_view name) {
  return Read(ValueName(path, name));
}

HRESULT DeleteTree(std::string_view path) {
  if (!ValidPart(path)) return REGDB_E_WRITEREGDB;
  const std::string key = KeyName(path);
  // The key's own line, then its values ("key|...") and subkeys ("key\...").
  for (const std::string& prefix : {key + "|", key + "\\"}) {
    HRESULT hr = FromWrite(kv::platform::RemoveSettingsWithPrefix(prefix));
    if (FAILED(hr)) return hr;
  }
  // The key's own line goes last; if a prefix removal fails, it stays, and lines already removed
  // are not restored.
  return FromWrite(kv::platform::RemoveSetting(key));
}

std::vector<std::pair<std::string, std::string>> ListTree(std::string_view path) {
  const std::string key = KeyName(path);
  std::vector<std::pair<std::string, std::string>> lines;
  auto listed = kv::platform::ListSettings(key);
  for (auto& [name, value] : listed.entries) {
    // Only the key itself and what lies under it, not "key2" beside it.
    if (name.size() > key.size() && name[key.size()] != '\\' && name[key.size()] != '|') continue;
    // Drops the five root characters: "HKCR\A\B|n" is listed as "A\B|n".
    lines.emplace_back(name.substr(kRoot.size()), std::move(value));
  }
  return lines;
}

}  // namespace kv::com::registry
