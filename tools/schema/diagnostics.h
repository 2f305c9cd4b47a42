// Diagnostics of the schema tool: error and warning lines with file and line in the error
// file (opened, appended to and closed around every line, so it is complete at every
// moment), the error and warning counts, status checks of client-interface calls, and the
// process-wide message buffer that holds the summary of the last failure.
// One thread (the library entries serialise their callers).
#ifndef KVSCHEMA_DIAGNOSTICS_H
#define KVSCHEMA_DIAGNOSTICS_H

#include <cstdarg>
#include <cstddef>

#include "korvane.h"
#include "kvschema/sdl.h"

// Size of the message buffer, terminator included; longer messages are cut.
constexpr size_t kSdlMessageBufferSize = 65536;

// The text the buffer holds before any message is set.
extern const char kSdlMessageFiller[];

// Writes the warning header, the formatted text and a line end to the error file; counts one
// warning.
void sdl_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the error header; counts one error and sets the message "ODL Schema
// generation completed with errors.".
void sdl_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True for exactly the client interface's SUCCESS; otherwise writes the client's error text
// to the error file, sets the errors message and returns false.
bool sdl_check_status(KvStatus status);
// True for exactly SUCCESS; otherwise the message becomes the client's error text.
bool sdl_check_status_quiet(KvStatus status);
// Formats into the message buffer (the arguments may point into the buffer itself).
void sdl_set_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets "WARNING : " and the formatted text; returns the message callback's result, 0 without.
int sdl_set_warning_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Puts the message buffer back to its first content.
void sdl_reset_message();

using SdlMessageCallback = int (*)();
void sdl_set_message_callback(SdlMessageCallback callback);
// Sets the ready-made callback that prints the message buffer and a line end on stderr.
void sdl_set_printing_message_callback();

#endif  // KVSCHEMA_DIAGNOSTICS_H
