/* The CSV library: imports a CSV file into the objects of one class, exports the rows of
 * an SQL SELECT to a CSV file, and links loaded objects from an XML relationship-descriptor
 * (XRD) file.
 *
 * Each entry connects on the calling thread with a connection of its own, runs one job,
 * disconnects and returns a text allocated with malloc (at most DTS_RESULT_SIZE bytes,
 * terminator included) that the caller prints and frees; it is never null. A null argument
 * means "not given". The entries and kv_dts hold the XML library's run lock for the whole
 * job, so calls from several threads (and XML runs) take turns.
 *
 * Every step of a job returns one of the DTS status codes below; the last message written
 * is kept in the process-wide result buffer and embedded in the result text.
 */
#ifndef KVCSV_DTS_H
#define KVCSV_DTS_H

#include "kvbase/export.h"

/* Status codes of the library; kv_dts exits with them. Fixed. */
enum {
  DTS_SUCCESS = 0,
  DTS_CLIENT_ERROR = 2,      /* a client-interface or SQL call failed; a column type export refuses */
  DTS_BYTE_RANGE = 3,        /* a field whose value its attribute cannot hold: a byte outside
                                0 to 255, a number beyond its type's range, a text of more
                                than one character for a char; an import file none of whose
                                rows can be read */
  DTS_FILE_ERROR = 4,        /* a file does not exist or cannot be opened */
  DTS_USAGE = 5,             /* command-line usage; an export statement that is not a SELECT */
  DTS_OPTIONS_ERROR = 6,     /* options, XML or XRD file; no select statement; no class name */
  DTS_CLASS_ATTRIBUTE = 7,   /* an unknown attribute in the header, or no field names */
  DTS_TYPE_UNSUPPORTED = 8,  /* an attribute type import does not support */
  DTS_QUOTA = 9              /* more than DTS_DESCRIPTOR_QUOTA descriptors of one kind in an XRD file */
};

/* Room of the result buffer and of the result texts, terminator included. */
#define DTS_RESULT_SIZE 4096

KV_BEGIN_C

char* DTSImportCSVFile(const char* host, const char* database, const char* user, const char* password,
                       const char* csv_file, const char* options_file, const char* class_name);
char* DTSExportCSVFile(const char* host, const char* database, const char* user, const char* password,
                       const char* csv_file, const char* options_file, const char* select_statement);
char* DTSLinkXRDFile(const char* host, const char* database, const char* user, const char* password,
                     const char* xrd_file, const char* options_file);

/* Formats a message into the result buffer (from its start, cut to fit) and returns
 * `status`. */
int DTSFormatMessage(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* The result buffer's current text. */
const char* DTSResultMessage(void);

KV_END_C

#endif /* KVCSV_DTS_H */
