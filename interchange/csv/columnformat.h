// Export's text of one column value, by its type, under the export options. Pure: the
// dumper reads the value and writes the text.
#ifndef KVCSV_COLUMNFORMAT_H
#define KVCSV_COLUMNFORMAT_H

#include <string>

#include "korvane.h"
#include "options.h"

// The time-format texts of dates and timestamps built from the options: the date's parts
// in dateOrder joined by dateDelimiter (%y for the year with yearDigits below 4), and for
// a timestamp the date, a blank, and hours, minutes and seconds with microseconds joined
// by timeDelimiter.
std::string CsvDateFormat(const DTStextOptions& options);
std::string CsvTimestampFormat(const DTStextOptions& options);

// Appends the text of `value` (`size` bytes in the client's form for `type`) to *out.
// DTS_SUCCESS, or DTS_CLIENT_ERROR with "Column %d: Type %s is not supported for export" in
// the result buffer for audio, video, list and array values. Dates print as stored,
// timestamps in local time. A numeric written with a decimal comma is quoted, so that the
// import reads it as one field.
int FormatCsvColumn(KvType type, const void* value, KvSize size, int column, const DTSexportOptions& options,
                    std::string* out);

// Appends `text` between two qualifiers with each qualifier inside doubled.
void AppendQualified(const char* text, size_t length, char qualifier, std::string* out);

#endif  // KVCSV_COLUMNFORMAT_H
