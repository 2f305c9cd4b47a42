// Diagnostics of the schema tool (see diagnostics.h).
#include "diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvschema/sdl.h"
#include "sdl_context.h"

// 79 characters, fixed.
#define SDL_MESSAGE_FILLER "#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#-#"

// Formats the schema tool's diagnostics and sends them two ways: lines appended to the error file,
// and a summary kept in one static buffer. Errors and failed status checks replace the summary,
// while plain warnings only write a line and raise their count. The error file's path, the current
// position and the counters come from the shared context, so that must describe the current input
// before a diagnostic is raised.
const char kSdlMessageFiller[] = SDL_MESSAGE_FILLER;

namespace {

constexpr const char kErrorsMessage[] = "ODL Schema generation completed with errors.";

char message_buffer[kSdlMessageBufferSize] = SDL_MESSAGE_FILLER;
SdlMessageCallback message_callback = nullptr;

// Measures with a first vsnprintf pass, then formats into a string of that size. The first pass
// consumes its argument list, hence the copy. Empty output and a formatting failure both give an
// empty string.
std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(needed));
  return text;
}

// Replaces the buffer's content; the text was formatted elsewhere first, so arguments that
// pointed into the buffer were read before it changes.
void StoreMessage(const std::string& text) {
  // Keeps one byte for the terminator: a text of 70000 bytes is cut to its first 65535.
  const size_t n = std::min(text.size(), kSdlMessageBufferSize - 1);
  std::memcpy(message_buffer, text.data(), n);
  message_buffer[n] = '\0';
}

// The error file opened for appending, or stderr when there is none or it does not open.
FILE* OpenErrorFile() {
  const std::string& path = sdl_context().error_file;
  if (!path.empty()) {
    if (FILE* file = std::fopen(path.c_str(), "a+")) return file;
  }
  return stderr;
}

void CloseErrorFile(FILE* file) {
  std::fflush(file);
  // stderr stays open because later diagnostics may fall back to it again.
  if (file != stderr) std::fclose(file);
}

void WriteDiagnostic(const char* severity, const char* format, va_list args) {
  const SdlContext& ctx = sdl_context();
  const std::string text = FormatV(format, args);
  FILE* file = OpenErrorFile();
  std::fprintf(file, "\"%s\", line %d: %s: %s\n", ctx.DiagnosticFile().c_str(), ctx.DiagnosticLine(), severity,
               text.c_str());
  CloseErrorFile(file);
}

int PrintMessage() {
  std::fprintf(stderr, "%s\n", message_buffer);
  return 0;
}

}  // namespace

// Returns the live buffer, not a copy, so a caller's pointer shows whatever message is stored
// next.
const char* sdl_message(void) { return message_buffer; }

void sdl_reset_message() { StoreMessage(kSdlMessageFiller); }

void sdl_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteDiagnostic("Warning", format, args);
  va_end(args);
  ++sdl_context().warning_count;
}

void sdl_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteDiagnostic("Error", format, args);
  va_end(args);
  ++sdl_context().error_count;
  StoreMessage(kErrorsMessage);
}

// Leaves error_count unchanged, so a caller must act on the false result; the count alone does not
// reveal this failure.
bool sdl_check_status(KvStatus status) {
  if (status == STS_KORVANE_SUCCESS) return true;
  FILE* file = OpenErrorFile();
  std::fprintf(file, "\"%s\": Korvane Error\n%s\n", sdl_context().odl_file.c_str(), KvError());
  CloseErrorFile(file);
  StoreMessage(kErrorsMessage);
  return false;
}

bool sdl_check_status_quiet(KvStatus status) {
  if (status == STS_KORVANE_SUCCESS) return true;
  StoreMessage(KvError());
  return false;
}

void sdl_set_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  StoreMessage(text);
}

int sdl_set_warning_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  StoreMessage("WARNING : " + text);
  // The callback takes no arguments and has to read the text from the buffer, so it runs after the
  // store.
  return message_callback != nullptr ? message_callback() : 0;
}

// Passing null removes the callback, and sdl_set_warning_message then returns 0.
void sdl_set_message_callback(SdlMessageCallback callback) { message_callback = callback; }

void sdl_set_printing_message_callback() { message_callback = PrintMessage; }
