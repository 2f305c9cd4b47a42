// Texts of the administration tool: files shown in its dialogs and view, the database
// name of a configuration text, and the rows of its lists.
#ifndef KVDBA_DBA_TEXTS_H
#define KVDBA_DBA_TEXTS_H

#include <cstdint>
#include <optional>
#include <string>

#include "kvbase/status.h"

namespace kvdba {

// The view's share of a log file: its last characters, at most `limit`, beginning at a
// line (or the last `limit` characters when the last line alone is longer). Line feeds
// not preceded by a carriage return get one. Only the file's tail is read; a missing or
// unreadable file reads as an empty text.
std::string LogTail(const std::string& path, size_t limit = 8192);

// A whole text file, unchanged; READFAIL when it cannot be opened.
KvStatus ReadWholeFile(const std::string& path, std::string* text);
// Writes the text unchanged; WRITEFAIL when the file cannot be created or written.
KvStatus WriteWholeFile(const std::string& path, const std::string& text);

// The database name a configuration text gives after a NAME keyword (the forms
// "NAME: x", "NAME:x", "NAME : x" and "NAME :x"), or empty when none is found. Words
// longer than the room of a name are cut, never overrun.
std::string ConfigTextName(const std::string& text);
// A name a configuration file may be created for: 1 to 12 letters and digits, the first
// a letter.
bool ValidNewDatabaseName(const std::string& name);

// "Off Line", "ON LINE" or "Not Init".
const char* StateText(int32_t state);

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%1" replaced by the value.
std::string Substitute(const std::string& pattern, const std::string& value);

}  // namespace kvdba

#endif  // KVDBA_DBA_TEXTS_H
