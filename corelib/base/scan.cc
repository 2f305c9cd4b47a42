// Field scanner: fields of a text split at one separator character.
#include "kvbase/scan.h"

#include <cstring>

void scan_init(scan_state* state, char separator, const char* text) {
  state->separator = separator;
  state->position = text;
}

char* scan_get(scan_state* state, char* destination, size_t size) {
  if (state->position == nullptr || destination == nullptr || size == 0) return nullptr;
  const char* field = state->position;
  const char* end = std::strchr(field, state->separator);
  // A NUL separator finds the terminator itself: the rest is one last field.
  if (state->separator == '\0') end = nullptr;
  const size_t field_length = end != nullptr ? static_cast<size_t>(end - field) : std::strlen(field);
  // Always leave room for the terminator: a cut field must still end.
  const size_t copied = field_length < size - 1 ? field_length : size - 1;
  std::memcpy(destination, field, copied);
  destination[copied] = '\0';
  state->position = end != nullptr ? end + 1 : nullptr;
  return destination;
}
