// The ways a value travels in and out of a database, each behind one interface: a writer
// stores rows into new objects, a reader reads objects back. Every path connects on its
// own and leaves nothing open between calls.
#ifndef KORVANE_TESTS_E2E_ROUNDTRIP_PATHS_H
#define KORVANE_TESTS_E2E_ROUNDTRIP_PATHS_H

#include <memory>
#include <string>
#include <vector>

#include "value_table.h"

namespace roundtrip {

// Where the paths find the database and the programs.
struct Setting {
  std::string database;   // served on localhost
  std::string work_dir;   // for the files a path writes
};

struct WriteJob {
  const Row* row;
  std::string tag;  // the new object's `tag`
};

struct Outcome {
  bool ok = false;
  std::string error;  // the path's failure text when not ok
  Value value;        // what a read gave
};

struct Target {
  KvOid oid;
  const Row* row;
  std::string tag;
};

class Path {
 public:
  virtual ~Path() = default;
  // One outcome per job, in order.
  virtual std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) = 0;
  // One outcome per target, in order.
  virtual std::vector<Outcome> Read(const std::vector<Target>& targets) = 0;
};

std::unique_ptr<Path> MakeCapiPath(const Setting& setting);
std::unique_ptr<Path> MakeSqlPath(const Setting& setting);
std::unique_ptr<Path> MakeKvSqlPath(const Setting& setting);
std::unique_ptr<Path> MakeXmlPath(const Setting& setting);
std::unique_ptr<Path> MakeCsvPath(const Setting& setting);
std::unique_ptr<Path> MakeJavaPath(const Setting& setting);
std::unique_ptr<Path> MakeComPath(const Setting& setting);
std::unique_ptr<Path> MakeEditorPath(const Setting& setting);

// Whether an automation value (VARIANT) holds the element exactly: DATEs hold milliseconds
// from year 100 on, intervals travel as days in a double.
bool AutomationHolds(KvType element, const std::string& item);

// The objects of every class of the table, by tag (read through the client interface).
bool FindTagged(const Setting& setting, std::vector<std::pair<std::string, KvOid>>* found, std::string* error);
// The same over the classes of `columns`.
bool FindTagged(const Setting& setting, const std::vector<Column>& columns,
                std::vector<std::pair<std::string, KvOid>>* found, std::string* error);

// Loads the schema of `columns` (SchemaText) into the setting's database with kv_sdl;
// kv_sdl's exit status, its output in *output.
int LoadSchema(const Setting& setting, const std::vector<Column>& columns, std::string* output);

// Runs a program to its end, standard input from `input` (a file path, or empty), output
// and error into *output. Answers the exit status, -1 when it could not run or was killed.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
               std::string* output, int timeout_seconds = 120);

}  // namespace roundtrip

#endif  // KORVANE_TESTS_E2E_ROUNDTRIP_PATHS_H
