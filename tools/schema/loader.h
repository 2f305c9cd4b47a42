// The schema loader: writes the model of a parsed KVODL file into a database through the
// current-connection client interface, in data access mode 2. It finds or creates the
// meta-schema object of every element, brings attribute values and successors to what
// the file says, removes what the file no longer says from the elements it defines, and
// refuses to change schema objects of classes the file does not define. Classes,
// properties and dictionaries are committed in a first transaction, indexes in a second.
#ifndef KVSCHEMA_LOADER_H
#define KVSCHEMA_LOADER_H

#include <memory>

#include "korvane.h"
#include "typed_value.h"

// Loads the model of sdl_context(): true on success. On failure the connection is left
// open and current (sdl_cleanup_context ends it); client failures are in the error file.
bool sdl_load_schema();

// The first transaction's work: resolve and write the classes, properties and entry-point
// dictionaries. True on success.
bool sdl_write_schema();

// Reads the stored value of `attribute` on `object`: 1 with *value set (null when the
// object holds the attribute's default), or 0 after a failed call (written to the error
// file) or a value of a type this version cannot hold (message set).
int sdl_read_stored_value(KvOid object, const char* attribute, std::unique_ptr<SdlTypedValue>* value);

#endif  // KVSCHEMA_LOADER_H
