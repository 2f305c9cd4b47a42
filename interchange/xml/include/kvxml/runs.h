// The library entries and the runs behind them: connect, run one import, export or
// document-type check in its transaction or version access (with retries and batches),
// release the connection, and report.
//
// A run allocates its own connection and makes it the calling thread's current one, so
// the calling thread must have no current connection. Runs are serialised by one
// process-wide lock (LockRuns), which the entries take themselves; other jobs that use
// the library's process-wide state (the CSV jobs) hold it as well.
//
// Failures are reported into the calling thread's text (XMLErrorText).
#ifndef KVXML_RUNS_H
#define KVXML_RUNS_H

#include <mutex>
#include <string>
#include <vector>

#include "korvane.h"

extern "C" {

// Imports the XML file at `path` into the database (batches of 1024 top-level objects,
// one transaction each) and returns the result text, allocated by the library (malloc;
// the caller frees it, also with XMLFree): on success "XML Data loading completed.", the
// number of objects created unless 0, and "\"path\" has been loaded."; on failure the path,
// the thread's error text, "XML Data Import failed." and "\"path\" has not been loaded.".
// User and password are used as given (null: none). Null only when memory is short.
char* XMLImportDataFile(const char* host, const char* database, const char* user, const char* password,
                        const char* path);

// Exports every non-schema object of the database into the file at `path` (oid form);
// the result text as above with "exporting", "exported" and "created".
char* XMLExportDataFile(const char* host, const char* database, const char* user, const char* password,
                        const char* path);

// Removes leading and trailing white space (isspace) in place; returns `string`.
char* XMLTrim(char* string);

// Frees memory the library returned. SUCCESS.
KvStatus XMLFree(void* pointer);

}  // extern "C"

namespace kvxml {

// What a run is asked to do.
struct XMLRunParameters {
  std::string host;
  std::string database;
  bool has_user = false;
  std::string user;
  bool has_password = false;
  std::string password;
  bool prompt_password = false;  // ask for the process's user's password
  std::string path;              // the XML file
  bool standard_stream = false;  // standard input (import) or output (export) instead of the file
  bool schema = false;           // import with schema changes allowed (data access mode 2)
  bool sql = false;              // export the objects a SELECT returns
  std::string sql_text;
  bool oid = false;              // export the listed objects
  std::vector<KvOid> oids;
  bool full = false;             // export every non-schema object (always the oid form)
  bool update = false;           // objects found by primary key get their values written
  bool oid_form = false;         // export in the oid form
  bool commit = false;           // import in batches of commit_interval, one transaction each
  int commit_interval = 0;
};

// What a run counted.
struct XMLRunCounts {
  int read = 0;      // top-level elements of the document
  int created = 0;   // top-level objects created
  int exported = 0;  // top-level objects written
  // Elements an import skipped as neither an attribute nor a relationship of their
  // object's class, and the first names of them ("Class.element").
  int skipped = 0;
  std::vector<std::string> skipped_names;
  // Objects an import created for relationship elements that no top-level element of the
  // document stands for.
  int made_for_references = 0;
  // Relationship successors an export left out (the import could not find them again),
  // and the first relationships they belong to ("Class.relationship").
  int left_out = 0;
  std::vector<std::string> left_out_names;
  // What a failed import left in the database: the top-level objects of the transactions
  // committed, and the line of the last end tag they hold. A commit whose answer never
  // came (the connection went while it ran) is in doubt: its top-level objects, the lines
  // of their first start tag and last end tag, and the query that counts an object it
  // made ("" when it made none).
  int committed = 0;
  int committed_end_line = 0;
  int doubt = 0;
  int doubt_first_line = 0;
  int doubt_end_line = 0;
  std::string doubt_query;
};

// What a failed import's counts say the database holds, as the lines that follow the
// failure's text: "" when nothing was committed and no commit is in doubt.
std::string StopReport(const XMLRunCounts& counts);

// Result of a run: 0 on success; 2 for a connection, transaction or client failure; 3 for
// an export failure, or when a batched import cannot read the document; 4 when the file
// cannot be opened, or an export by statement is given no SELECT.
enum RunResult { kRunOk = 0, kRunClientFailure = 2, kRunDocumentFailure = 3, kRunFileFailure = 4 };

// The process-wide lock every run is made under.
std::unique_lock<std::mutex> LockRuns();

// Fills in the password as the command's options ask: with a user, the user's password is
// asked for on the terminal (or taken from KORVANE_PASSWORD); with the prompt flag alone,
// the process's user and its password. An empty answer means no password. Standard input
// is never read for it.
void ResolvePassword(XMLRunParameters* parameters);

// The import run: whole-document in one transaction, or batches (commit flag). A
// transaction that ends in a deadlock, an administrator's abort or the loss of the
// transaction is run again (the whole file, or the same batch), up to a bounded number of
// attempts; standard input is not read again. Objects of committed batches stay when a
// later batch fails. The connection is released in every case.
int RunImport(const XMLRunParameters& parameters, XMLRunCounts* counts);

// The export run: by object list, by SELECT statement or in full, inside a version access
// on the latest state.
int RunExport(const XMLRunParameters& parameters, XMLRunCounts* counts);

// The document-type check: the file (or standard input) as an optional XML declaration
// followed by a document type declaration, inside a transaction.
int RunDocumentTypeCheck(const XMLRunParameters& parameters);

// Releases a connection the calling thread still has current: ends its version access or
// aborts its transaction, drops, disconnects and frees it; each failure is printed on the
// standard error stream.
void FinalCleanup();

}  // namespace kvxml

#endif  // KVXML_RUNS_H
