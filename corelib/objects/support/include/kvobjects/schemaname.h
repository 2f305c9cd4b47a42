// The longest name of a schema object, and how a name that a program makes up (a class's
// placeholder, an automatic inverse relationship) is brought to it.
//
// Header-only: the schema tool reaches the object model through the client library, which
// does not export this, and it must make the same names as the SQL engine.
#ifndef KVOBJECTS_SCHEMANAME_H
#define KVOBJECTS_SCHEMANAME_H

#include <cstdint>
#include <cstdio>
#include <string>

// Longest schema name and entry-point key in bytes.
constexpr uint32_t kKvMaxSchemaName = 256;

// A made-up name as the schema takes it: unchanged up to kKvMaxSchemaName bytes; a longer
// one keeps its start (whole UTF-8 characters) and ends in "~" and 16 hexadecimal digits
// of FNV-1a over the whole name folded to lower case, so that the same name written in any
// case gives names the schema takes as the same (names compare ignoring case). Stored
// schemas hold such names: the rule never changes.
inline std::string KvFitSchemaName(std::string name) {
  if (name.size() <= kKvMaxSchemaName) return name;
  uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    hash *= 1099511628211ull;
  }
  char tail[20];
  const int tail_length = std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
  size_t kept = kKvMaxSchemaName - static_cast<size_t>(tail_length);
  // A UTF-8 character is kept whole or not at all.
  while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  name.resize(kept);
  return name + tail;
}

#endif
