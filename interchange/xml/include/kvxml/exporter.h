// The XML exporter: database objects written as an XML data document through the client
// interface on the calling thread's current connection, inside the transaction or version
// access the caller has open.
//
// Two forms go to a C library file: the plain form, where relationships name their
// targets by the value of an attribute with entry points, and the oid form, where every
// object carries its identifier and relationships refer to it. The form is chosen by each
// export and holds for that export only. A third, indented form goes to a memory buffer:
// relationship targets are written in full inside their relationship element.
//
// Each top-level object is dropped from the client cache once written, and byte values
// are read and written in pieces of kBytePieceSize bytes, so an export holds neither the
// database nor a whole byte value in memory.
//
// Every function returns a KVXML status (status.h); a failure also sets the calling
// thread's text: EXPORTFILEERROR when the file cannot be written, KORVANE_ERROR with the
// client's text when a client call fails, SYSTEMERROR when a date, timestamp or interval
// cannot be printed. What was written before a failure stays written.
//
// Threading: the export counters are those of the calling thread's apply context
// (importer.h); one export at a time per context.
#ifndef KVXML_EXPORTER_H
#define KVXML_EXPORTER_H

#include <cstdio>

#include "korvane.h"

extern "C" {

// Writes the document of the `count` objects of `oids`, in that order: the header, the
// instruction (oid form when `oid_form` is not 0), the root and the objects. A
// relationship successor is written only when an import finds it again: in the oid form
// when it is one of `oids`; in the plain form by a unique key of its class, which the
// instruction declares. The others are left out and counted
// (XMLImportStats::links_left_out). NULLPOINTER when the file or the array is missing.
KvStatus XMLExportOids(FILE* file, int count, KvOid* oids, int oid_form);

// Writes every object of the database except those of the predefined classes and of
// classes derived from the schema classes, in the oid form; *count (may be null) receives
// the number of top-level objects written.
KvStatus XMLExportAll(FILE* file, int* count);

// Writes one object element in the plain form, without header or root; a relationship
// target is named by its class's first attribute with an entry-point dictionary.
KvStatus XMLExportObject(FILE* file, KvOid oid);

// Indented form into a buffer. *size gives the buffer's room on entry and receives the
// length written (the text is followed by a zero byte, which must fit too);
// NOTENOUGHSPACE "Buffer size for exporting an object" when it does not fit. The object
// entry writes the header and one object; the list entries also the instruction and the
// root. NULLPOINTER when the size, the buffer or the identifiers are missing.
KvStatus XMLExportObjectToBuffer(int* size, char* buffer, KvOid oid);
KvStatus XMLExportOidListToBuffer(int* size, char* buffer, int count, ...);
KvStatus XMLExportOidsToBuffer(int* size, char* buffer, int count, KvOid* oids);

// The same into a buffer the library allocates (malloc; the caller frees it, also with
// XMLFree), growing by 8192 bytes; *size receives the length. NOTENOUGHSPACE
// "No more memory" when it cannot grow.
KvStatus XMLMExportObjectToBuffer(int* size, char** buffer, KvOid oid);
KvStatus XMLMExportOidListToBuffer(int* size, char** buffer, int count, ...);
KvStatus XMLMExportOidsToBuffer(int* size, char** buffer, int count, KvOid* oids);

// The top-level objects, and all objects (top-level and relationship targets), the last
// export wrote; NOTEXPORTED unless it completed.
KvStatus XMLGetExportedCount(int* count);
KvStatus XMLGetWrittenCount(int* count);

}  // extern "C"

#endif  // KVXML_EXPORTER_H
