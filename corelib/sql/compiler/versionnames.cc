// Finding a named version by its name, with or without the commit time that ends it.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kvsql/transactions.h"

namespace {

constexpr size_t kTimeDigits = 8;

bool IsHexDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Whether a listed version name is the one asked for: equal, or equal but for the
// letter case of its time digits, or the asked name followed by time digits.
bool NameMatches(const char* listed, const char* asked) {
  if (strcmp(listed, asked) == 0) return true;
  const size_t length = strlen(listed);
  if (length <= kTimeDigits || !IsHexDigits(listed + length - kTimeDigits, kTimeDigits)) return false;
  const size_t prefix = length - kTimeDigits;
  if (strncmp(listed, asked, prefix) != 0) return false;
  if (asked[prefix] == '\0') return true;
  return strlen(asked) == length && strncasecmp(listed + prefix, asked + prefix, kTimeDigits) == 0;
}

KvLogicalTime TimeOf(const char* name) {
  const size_t length = strlen(name);
  if (length < kTimeDigits || !IsHexDigits(name + length - kTimeDigits, kTimeDigits)) return 0;
  return static_cast<KvLogicalTime>(strtoul(name + length - kTimeDigits, nullptr, 16));
}

}  // namespace

int sqlFindVersionByName(KvContext* connection, const char* name, char* full_name, KvLogicalTime* time) {
  KvStream stream = 0;
  if (name == nullptr || !KV_STS_SUCCESS(KvCtxOpenVersionStream(connection, &stream))) return 0;
  char listed[kSqlVersionNameSize];
  int found = 0;
  while (!found && KvCtxNextVersion(connection, stream, listed, sizeof listed) == STS_KORVANE_SUCCESS) {
    listed[sizeof listed - 1] = '\0';
    if (!NameMatches(listed, name)) continue;
    found = 1;
    memcpy(full_name, listed, sizeof listed);
    if (time != nullptr) *time = TimeOf(listed);
  }
  KvCtxCloseStream(connection, stream);
  return found;
}
