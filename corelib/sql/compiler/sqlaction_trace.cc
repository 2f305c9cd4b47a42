// Formatting the calls a trace notes.
#include "sqlaction_trace.h"

#include <cstdio>

std::string SqlActionTrace::Text() const {
  std::string text;
  for (const std::string& call : calls_) {
    if (!text.empty()) text += ' ';
    text += call;
  }
  return text;
}

// A call matches as a whole or by its name up to the opening parenthesis. Count("sqlAddFromClass")
// counts "sqlAddFromClass('A')", but Count("sqlAdd") does not, since the character after the
// prefix must be "(".
int SqlActionTrace::Count(const std::string& call) const {
  int count = 0;
  for (const std::string& noted : calls_) {
    if (noted == call || noted.compare(0, call.size() + 1, call + "(") == 0) ++count;
  }
  return count;
}

// The quotes keep a null pointer, noted as a bare dash, apart from the text "-".
void SqlActionTrace::AppendPointer(std::string* out, const char* text) {
  if (text == nullptr) {
    *out += '-';
    return;
  }
  *out += '\'';
  *out += text;
  *out += '\'';
}

void SqlActionTrace::AppendPointer(std::string* out, const SqlDataType* type) {
  if (type == nullptr) {
    *out += '-';
    return;
  }
  // Seven 32-bit numbers of at most 11 characters, six commas and "type()" stay under 90
  // characters, so nothing is cut.
  char text[160];
  snprintf(text, sizeof text, "type(%d,%d,%d,%d,%d,%d,%u)", type->type, type->precision, type->scale,
           type->max_size, type->max_elements, type->encoding, type->class_id);
  *out += text;
}

void SqlActionTrace::AppendPointer(std::string* out, const SqlFunctionRequest* request) {
  if (request == nullptr) {
    *out += '-';
    return;
  }
  *out += "function(" + std::to_string(request->kind) + ")";
}
