// The two engines under comparison, each loaded with the same fixture: Korvane through
// the client interface against a development server, SQLite in memory.
#ifndef KORVANE_TESTS_SQLDIFF_ENGINES_H
#define KORVANE_TESTS_SQLDIFF_ENGINES_H

#include <cstdint>
#include <map>
#include <string>

#include "fixture.h"
#include "results.h"

struct KvContext;
struct sqlite3;

namespace sqldiff {

class KorvaneEngine {
 public:
  KorvaneEngine() = default;
  KorvaneEngine(const KorvaneEngine&) = delete;
  KorvaneEngine& operator=(const KorvaneEngine&) = delete;
  ~KorvaneEngine();

  // Connects to `database` on this host (the server the environment names), makes the
  // classes with CREATE TABLE and the objects through the object calls.
  bool Load(const std::string& database, const Fixture& fixture, std::string* error);
  // Runs one statement; a SELECT's rows are read back. An object of the fixture reads as
  // its class and its row's id ("Emp 3", as SQLite writes 'Emp ' || id), any other one as
  // "object <id>".
  Outcome Run(const std::string& text);

 private:
  Cell ObjectCell(uint32_t oid) const;

  KvContext* ctx_ = nullptr;
  int32_t statement_ = 0;
  std::map<uint32_t, std::string> fixture_objects_;  // each object's cell text
};

class SqliteEngine {
 public:
  SqliteEngine() = default;
  SqliteEngine(const SqliteEngine&) = delete;
  SqliteEngine& operator=(const SqliteEngine&) = delete;
  ~SqliteEngine();

  bool Load(const Fixture& fixture, std::string* error);
  Outcome Run(const std::string& text);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace sqldiff

#endif  // KORVANE_TESTS_SQLDIFF_ENGINES_H
