// User names given to the programs on their command lines. A user name travels to the
// server in a 32-byte field that keeps its terminator, so it has at most 31 characters. A
// longer name is refused before anything connects, never cut: cut, it would be the name of
// another user, and the program would log in as that user.
//
// Header-only: the programs that check a name reach the rest of the base services through
// the client library, which does not export this.
#ifndef KVBASE_USERNAME_H
#define KVBASE_USERNAME_H

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "kvbase/sysinfo.h"

namespace kvbase {

// Characters a user name may have.
constexpr size_t kMaxUserNameLength = KVS_USERNAME_BUF - 1;

// True when `name` fits its field. Otherwise writes
//   Error: user name longer than 31 characters: <name>
// and a line end to `err` and answers false; the caller then ends without connecting.
inline bool UserNameFits(std::string_view name, std::FILE* err) {
  if (name.size() <= kMaxUserNameLength) return true;
  std::fprintf(err, "Error: user name longer than %zu characters: %.*s\n", kMaxUserNameLength,
               static_cast<int>(name.size()), name.data());
  return false;
}

}  // namespace kvbase

#endif
