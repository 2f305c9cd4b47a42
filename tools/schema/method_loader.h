// The method step of a schema load: the stored SQL methods of the classes the file defines
// are replaced by the file's kv_method texts (those methods removed, each text run through
// the SQL statement interface, then "COMPILE ALL;" when a method was left unresolved). The
// methods of classes the file does not define stay as they are.
#ifndef KVSCHEMA_METHOD_LOADER_H
#define KVSCHEMA_METHOD_LOADER_H

#include <string>

#include "korvane.h"

// The SQL statement calls the method step uses (the statement interface by default; tests
// put their own).
struct SdlSqlEngine {
  KvStatus (*alloc)(KvStmt* statement);
  KvStatus (*free)(KvStmt statement);
  KvStatus (*exec)(KvStmt statement, const char* text);
};
void sdl_set_sql_engine(const SdlSqlEngine* engine);  // null: the statement interface

// Whether a kv_method text is a CREATE [STATIC | INSTANCE] METHOD statement (after blanks
// and comments, in any letter case): the only statements a schema file may carry.
bool sdl_is_method_definition(const std::string& text);

// Runs the method step on the current connection's transaction: true on success; false
// with the failure reported (error file or error stream) and the message set.
bool sdl_load_methods();

// Runs "COMPILE ALL;" on the current connection's transaction: an index written after the
// methods leaves the methods of its classes to be compiled again before they can run.
bool sdl_compile_methods();

#endif  // KVSCHEMA_METHOD_LOADER_H
