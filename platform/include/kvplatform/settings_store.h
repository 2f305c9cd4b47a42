// The settings store that stands in for the installation's registry key: a
// text file of NAME=value lines. Names compare ignoring ASCII case; blank
// lines and lines whose first non-blank character is '#' are ignored, and the
// first matching line wins.
//
// Location: the environment variable KORVANE_REGISTRY, else
// /etc/korvane/registry. Every call reads the file afresh. Writes build a
// temporary file in the same directory, sync it and rename it over the store
// while holding an exclusive lock on the directory, so readers see either the
// old or the new file. Thread-safe; the store itself is shared between
// processes.
#ifndef KVPLATFORM_SETTINGS_STORE_H
#define KVPLATFORM_SETTINGS_STORE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::platform {

// Largest store file read; a bigger file counts as one that cannot be opened.
inline constexpr size_t kSettingsStoreMaxBytes = 1 << 20;

// Store path: $KORVANE_REGISTRY when set and not empty, else the default.
std::string SettingsStorePath();

enum class SettingsLookup {
  kFound,       // value holds the setting
  kMissing,     // the store was read but holds no such name
  kCannotOpen,  // the store could not be read; error holds the errno
};

struct SettingsReadResult {
  SettingsLookup lookup = SettingsLookup::kMissing;
  std::string value;
  int error = 0;
};

// Looks the name up in the store.
SettingsReadResult ReadSetting(std::string_view name);

enum class SettingsWrite {
  kDone,        // the store was rewritten
  kMissing,     // removal only: the store holds no such name
  kInvalid,     // refused name or value (see WriteSetting)
  kCannotOpen,  // the store could not be read; error holds the errno
  kFailed,      // the rewrite failed; error holds the errno, the store is unchanged
};

struct SettingsWriteResult {
  SettingsWrite outcome = SettingsWrite::kFailed;
  int error = 0;
};

// Sets name to value: the first line of that name is replaced, later lines of
// the same name are dropped, a new name is appended. Every other line is kept
// as it stands. A name that is empty, has surrounding blanks, starts with '#'
// or holds '=' or a line end, or a value holding a line end, is refused
// (kInvalid): it would change other lines of the file.
SettingsWriteResult WriteSetting(std::string_view name, std::string_view value);

// Removes every line of that name.
SettingsWriteResult RemoveSetting(std::string_view name);

struct SettingsListResult {
  SettingsLookup lookup = SettingsLookup::kMissing;  // kFound when entries is not empty
  std::vector<std::pair<std::string, std::string>> entries;  // name, value
  int error = 0;
};

// Every setting whose name starts with prefix (ignoring ASCII case), in file order;
// a name that occurs again is listed once, with its first line's value.
SettingsListResult ListSettings(std::string_view prefix);

// Removes every line whose name starts with prefix (ignoring ASCII case); kMissing
// when there is none. An empty prefix is refused (kInvalid): it would empty the store.
SettingsWriteResult RemoveSettingsWithPrefix(std::string_view prefix);

}  // namespace kv::platform

#endif
