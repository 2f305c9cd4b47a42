// printf-style formatting into a string of the length the text needs.
#ifndef KVEDITOR_TEXT_FORMAT_H
#define KVEDITOR_TEXT_FORMAT_H

#include <cstdio>
#include <string>

namespace kveditor {

template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char small[128];
  const int length = std::snprintf(small, sizeof small, format, args...);
  if (length < 0) return std::string();
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace kveditor

#endif  // KVEDITOR_TEXT_FORMAT_H
