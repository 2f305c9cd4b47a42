// The method step of a schema load: the database's stored SQL methods are replaced by the
// kv_method texts of the file ("DELETE FROM KvMethod;", each text, then "COMPILE ALL;" when a
// method was left unresolved), through the SQL statement interface.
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
  KvStatus (*count_methods)(KvSize* count);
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
