// The result buffer's helpers shared by every job: its reset at a job's start, the CSV
// line that failure messages name, and the two checks that turn a failed client or XML
// status into a message and a DTS status.
//
// Threading: the buffer and the line are process-wide; callers hold the XML library's run
// lock (kvxml/runs.h).
#ifndef KVCSV_MESSAGES_H
#define KVCSV_MESSAGES_H

#include <string>

#include "korvane.h"
#include "kvcsv/dts.h"

namespace kvcsv {

// Puts back the buffer's first text and no line, so that a job that fails without a
// message of its own never shows another job's.
void StartJobMessages();

// The line of the CSV file that the checks below name: the line that holds what the
// import is working on, 0 while the work concerns no line of the file (connecting, the
// class lookup, a commit, an export or a link).
void SetCsvLine(int line);
int CsvLine();

// SUCCESS gives 0. Otherwise formats "line %d: Error: %s." with the client's error text
// (or, when that is empty, "line %d: Error: %s - Status 0x%X." with the status's own
// message and its code; without a line, both without "line %d: ") and returns
// DTS_CLIENT_ERROR.
int ClientCheck(KvStatus status);

// The same for a status of the XML library; returns DTS_CLIENT_ERROR, which callers turn
// into DTS_OPTIONS_ERROR.
int XmlCheck(KvStatus status);

// Adds `text` to the end of the buffer's message (cut where the buffer ends).
void AppendResult(const std::string& text);

// Puts `text` before the buffer's message (cut where the buffer ends).
void PrefixResult(const std::string& text);

// DTSFormatMessage(status, format, path, system error text) with the text of errno as it
// was on entry.
int FileError(int status, const char* format, const std::string& path);

}  // namespace kvcsv

#endif  // KVCSV_MESSAGES_H
