// The import, export and document-type runs: a connection of their own, the work in its
// transactions or version access with bounded retries, and the release of the connection.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kvxml/document.h"
#include "kvxml/exporter.h"
#include "kvxml/importer.h"
#include "kvxml/runs.h"
#include "kvxml/status.h"
#include "kvplatform/replacing_file.h"
#include "documentfile.h"
#include "schemainfo.h"
#include "sqlselect.h"

namespace kvxml {

namespace {

// Connection options the import sets, fixed.
constexpr KvConnectionOption kOptionDataAccessMode = 2;
constexpr KvConnectionOption kOptionLookupFlag = 3;
constexpr int32_t kModeReadOnlyData = 1;
constexpr int32_t kModeSchemaChanges = 2;
constexpr int32_t kModeWithoutCommitChecks = 99;
// Priority of the runs' transactions.
constexpr KvTranPriority kRunPriority = 9;
// Attempts of one transaction that keeps ending in a deadlock or an abort, and the pause
// before the next one (growing by this much each time).
constexpr int kMaxAttempts = 10;
constexpr std::chrono::milliseconds kBackoffStep(20);

KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

std::mutex run_mutex;

// Ends what the current connection has open: its version access, or its transaction; a
// failure is printed, not reported.
void EndCurrentWork() {
  KvConnectionState state = CONNECTED;
  KvStatus status = KvGetConnectionState(&state);
  if (ClientOk(status)) {
    if (state == VERSIONMODE || state == STREAMREAD || state == STREAMVERSIONMODE) {
      status = KvEndVersionAccess();
    } else if (state != CONNECTED && state != INITED) {
      status = KvAbortTransaction();
    }
  }
  if (!ClientOk(status)) std::fprintf(stderr, "XML Cleanup Context : System error %d\n", static_cast<int>(status));
}

// After a failed commit or a failed apply, leaves the connection without a transaction.
void AbortOpenTransaction() {
  KvConnectionState state = CONNECTED;
  if (ClientOk(KvGetConnectionState(&state)) && state != CONNECTED && state != INITED) KvAbortTransaction();
}

// The connection a run makes and releases.
class RunConnection {
 public:
  RunConnection() = default;
  RunConnection(const RunConnection&) = delete;
  RunConnection& operator=(const RunConnection&) = delete;
  ~RunConnection() { Release(); }

  // What the connection is for, which chooses the options set before it connects.
  enum class Use {
    kImport,     // lookups flagged, commit checks off
    kReadOnly,   // read-only data: an export, which a user who may only read can run
    kPlain,
  };

  // Allocates, sets the options of its use, and connects.
  KvStatus Open(const XMLRunParameters& parameters, Use use) {
    KvStatus status = Client(KvAllocateConnection(&number_));
    if (!KV_STS_SUCCESS(status)) return status;
    if (use == Use::kImport) {
      status = Client(KvSetConnectionOption(number_, kOptionLookupFlag, 1));
      if (KV_STS_SUCCESS(status)) {
        status = Client(KvSetConnectionOption(number_, kOptionDataAccessMode, kModeWithoutCommitChecks));
      }
    } else if (use == Use::kReadOnly) {
      status = Client(KvSetConnectionOption(number_, kOptionDataAccessMode, kModeReadOnlyData));
    }
    if (!KV_STS_SUCCESS(status)) return status;
    status = Client(KvConnectDatabase(number_, parameters.host.c_str(), parameters.database.c_str(),
                                      parameters.has_user ? parameters.user.c_str() : nullptr,
                                      parameters.has_password ? parameters.password.c_str() : nullptr));
    connected_ = KV_STS_SUCCESS(status);
    return status;
  }

  // Opens the connection for `use` and makes it current.
  KvStatus OpenCurrent(const XMLRunParameters& parameters, Use use) {
    const KvStatus status = Open(parameters, use);
    return KV_STS_SUCCESS(status) ? MakeCurrent() : status;
  }

  KvStatus SetOption(KvConnectionOption option, int32_t value) {
    return Client(KvSetConnectionOption(number_, option, value));
  }

  KvStatus MakeCurrent() {
    const KvStatus status = Client(KvSetCurrentConnection(number_));
    current_ = KV_STS_SUCCESS(status);
    return status;
  }

  // Releases the connection once and gives the run's result: `result`, or 2 when the
  // release itself fails (then reported as the thread's text).
  int Finish(int result) {
    const KvStatus status = Release();
    return KV_STS_SUCCESS(status) ? result : kRunClientFailure;
  }

 private:
  KvStatus Release() {
    if (number_ == 0) return STS_KVXML_SUCCESS;
    KvStatus result = STS_KVXML_SUCCESS;
    if (current_) {
      EndCurrentWork();
      const KvStatus dropped = KvNoCurrentConnection();
      if (!ClientOk(dropped)) result = ReportClient(dropped);
    }
    if (connected_) {
      const KvStatus disconnected = KvDisconnectDatabase(number_);
      if (!ClientOk(disconnected) && KV_STS_SUCCESS(result)) result = ReportClient(disconnected);
    }
    const KvStatus freed = KvFreeConnection(number_);
    if (!ClientOk(freed) && KV_STS_SUCCESS(result)) result = ReportClient(freed);
    number_ = 0;
    current_ = connected_ = false;
    return result;
  }

  KvConnection number_ = 0;
  bool connected_ = false;
  bool current_ = false;
};

// The run's file, or a standard stream. An output file takes the place of the file it
// names only once the document is complete (Commit); until then that file keeps what it
// held.
class RunFile {
 public:
  RunFile(const XMLRunParameters& parameters, bool output) : parameters_(parameters), output_(output) {}
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;
  ~RunFile() { Close(); }

  // SYSTEMERROR with the path and the C library's reason when the file cannot be opened.
  KvStatus Open() {
    if (parameters_.standard_stream) {
      file_ = output_ ? stdout : stdin;
      return STS_KVXML_SUCCESS;
    }
    if (output_) {
      if (replacing_.Open(parameters_.path)) {
        file_ = replacing_.file();
        return STS_KVXML_SUCCESS;
      }
    } else {
      file_ = OpenDocumentForReading(parameters_.path);
      if (file_ != nullptr) return STS_KVXML_SUCCESS;
    }
    const std::string reason = std::strerror(errno);
    return Report(STS_KVXML_SYSTEMERROR, (parameters_.path + ": " + reason + "\n").c_str());
  }

  // Reading the file again from its start.
  KvStatus Reopen() {
    Close();
    return Open();
  }

  // Completes what was written: the output file takes its target's place.
  // EXPORTFILEERROR when it cannot be completed.
  KvStatus Commit() {
    if (file_ == nullptr || !output_) return STS_KVXML_SUCCESS;
    file_ = nullptr;
    const bool done = parameters_.standard_stream ? std::fflush(stdout) == 0 : replacing_.Commit();
    return done ? STS_KVXML_SUCCESS : Report(STS_KVXML_EXPORTFILEERROR);
  }

  // Closes an input; an output not committed is given up.
  void Close() {
    if (file_ == nullptr) return;
    if (output_) {
      replacing_.Discard();
    } else if (!parameters_.standard_stream) {
      std::fclose(file_);
    }
    file_ = nullptr;
  }

  FILE* file() const { return file_; }
  bool standard() const { return parameters_.standard_stream; }

 private:
  const XMLRunParameters& parameters_;
  bool output_;
  FILE* file_ = nullptr;
  kv::platform::ReplacingFile replacing_;
};

void AddNames(const std::vector<std::string>& names, std::vector<std::string>* into) {
  for (const std::string& name : names) XMLImportStats::NoteName(name, into);
}

// Adds what the import just applied skipped, and the objects it made for references
// alone, to the run's counts.
void CountSkipped(XMLRunCounts* counts) {
  const XMLImportStats& stats = CurrentApplyContext().stats;
  counts->skipped += stats.elements_skipped;
  AddNames(stats.skipped_names, &counts->skipped_names);
  counts->made_for_references += stats.made_for_references;
}

// What an export left out.
void CountLeftOut(XMLRunCounts* counts) {
  const XMLImportStats& stats = CurrentApplyContext().stats;
  counts->left_out = stats.links_left_out;
  AddNames(stats.left_out_names, &counts->left_out_names);
}

bool IsAnyOf(KvStatus status, std::initializer_list<KvStatus> statuses) {
  for (KvStatus candidate : statuses) {
    if (status == candidate) return true;
  }
  return false;
}

// Whole-document imports are run again after these; batches also after a lookup made
// without a transaction.
bool RetriesDocument(KvStatus client) {
  return IsAnyOf(client, {STS_KORVANE_DEADLOCKABORT, STS_KORVANE_NOTRANS, STS_KORVANE_TRANABORTED});
}
bool RetriesBatch(KvStatus client) { return RetriesDocument(client) || client == STS_KORVANE_NOTRANORVERSION; }

void PauseBeforeAttempt(int attempt) { std::this_thread::sleep_for(kBackoffStep * attempt); }

// The query that counts `made` in the database ("" for none, or when its class cannot be
// read). Read before a commit, while the connection answers, for the case its answer never
// comes.
std::string CountQuery(KvOid made) {
  KvOid class_oid = 0;
  std::string name;
  if (made == 0 || !ClientOk(KvGetObjectClass(&class_oid, made)) || !ClientOk(SchemaName(class_oid, &name))) {
    return "";
  }
  char oid[16];
  std::snprintf(oid, sizeof oid, "0x%x", static_cast<unsigned>(made));
  return "SELECT COUNT(*) FROM \"" + name + "\" WHERE OID = '" + oid + "'";
}

// How a transaction of an import ended.
struct TransactionEnd {
  KvStatus client = 0;      // the client status that ended it, when a client call failed
  bool in_doubt = false;    // its commit got no answer: it may have been made
  std::string doubt_query;  // what tells (CountQuery), for a commit in doubt
};

// One transaction of an import: `work` in a new transaction, then the commit. `made`
// names an object the work created, for a commit whose answer never comes.
template <typename Work, typename Made>
KvStatus ImportTransaction(Work work, Made made, TransactionEnd* end) {
  *end = TransactionEnd();
  KvStatus status = Client(KvStartTransaction(kRunPriority));
  if (!KV_STS_SUCCESS(status)) return status;
  ClearClientStatus();
  status = work();
  if (KV_STS_SUCCESS(status)) {
    const std::string query = CountQuery(made());
    const KvStatus committed = KvCommitTransaction(nullptr, nullptr);
    if (ClientOk(committed)) return STS_KVXML_SUCCESS;
    status = ReportClient(committed);
    end->in_doubt = kv::ConnectionGone(committed);
    if (end->in_doubt) end->doubt_query = query;
  }
  if (status == STS_KVXML_KORVANE_ERROR) end->client = LastClientStatus();
  return status;
}

int ImportWhole(const XMLRunParameters& parameters, RunFile* input, XMLRunCounts* counts) {
  for (int attempt = 1;; ++attempt) {
    int read = 0;
    int created = 0;
    TransactionEnd end;
    const KvStatus status = ImportTransaction(
        [&] {
          return XMLImportFile(&read, &created, nullptr, nullptr, input->file(), parameters.update, nullptr);
        },
        [] {
          const std::vector<KvOid>& made = CurrentApplyContext().stats.created_ids;
          return made.empty() ? KvOid{0} : made.back();
        },
        &end);
    if (KV_STS_SUCCESS(status)) {
      counts->read = read;
      counts->created = created;
      CountSkipped(counts);
      return kRunOk;
    }
    if (end.in_doubt) {
      counts->doubt = read;
      counts->doubt_query = end.doubt_query;
    }
    // Standard input cannot be read a second time.
    if (!RetriesDocument(end.client) || input->standard() || attempt >= kMaxAttempts) return kRunClientFailure;
    AbortOpenTransaction();
    PauseBeforeAttempt(attempt);
    if (!KV_STS_SUCCESS(input->Reopen())) return kRunFileFailure;
  }
}

// Applies the batch read last, in transactions until one commits or fails otherwise.
int ImportBatch(const XMLRunParameters& parameters, int handle, XMLRunCounts* counts) {
  const BatchPlace place = CurrentBatchPlace();
  for (int attempt = 1;; ++attempt) {
    int read = 0;
    int created = 0;
    TransactionEnd end;
    const KvStatus status = ImportTransaction(
        [&] { return XMLApplyObjectBatch(&read, &created, nullptr, nullptr, handle, parameters.update); },
        [] { return CurrentBatchPlace().made; }, &end);
    if (KV_STS_SUCCESS(status)) {
      counts->read += read;
      counts->created += created;
      counts->committed += read;
      counts->committed_end_line = place.last_line;
      CountSkipped(counts);
      return kRunOk;
    }
    if (end.in_doubt) {
      counts->doubt = read;
      counts->doubt_first_line = place.first_line;
      counts->doubt_end_line = place.last_line;
      counts->doubt_query = end.doubt_query;
    }
    if (!RetriesBatch(end.client) || attempt >= kMaxAttempts) return kRunClientFailure;
    AbortOpenTransaction();
    // The aborted transaction's objects are gone: the batch makes fresh ones.
    RollbackObjectBatch();
    PauseBeforeAttempt(attempt);
  }
}

int ImportBatches(const XMLRunParameters& parameters, RunFile* input, XMLRunCounts* counts) {
  int handle = 0;
  if (!KV_STS_SUCCESS(XMLOpenDocument(&handle, input->file()))) return kRunDocumentFailure;
  int result = kRunOk;
  for (;;) {
    const KvStatus parsed = XMLParseObjectBatch(handle, parameters.commit_interval);
    if (parsed == STS_KVXML_ENDOFSTREAM) break;
    if (!KV_STS_SUCCESS(parsed)) {
      result = kRunDocumentFailure;
      break;
    }
    XMLSortObjectBatch();
    result = ImportBatch(parameters, handle, counts);
    if (result != kRunOk) break;
    if (!KV_STS_SUCCESS(XMLReleaseObjectBatch())) {
      result = kRunDocumentFailure;
      break;
    }
  }
  XMLReleaseObjectBatch();
  if (!KV_STS_SUCCESS(XMLCloseDocument(handle)) && result == kRunOk) result = kRunDocumentFailure;
  return result;
}

// The objects of a SELECT statement, exported.
KvStatus ExportSelection(const XMLRunParameters& parameters, FILE* file, int* result, XMLRunCounts* counts) {
  std::unique_ptr<SqlStatements> sql = ClientSqlStatements();
  std::vector<KvOid> objects;
  bool not_select = false;
  KvStatus status = SelectObjects(*sql, parameters.sql_text, &objects, &not_select);
  if (!KV_STS_SUCCESS(status)) {
    *result = not_select ? kRunFileFailure : kRunClientFailure;
    return status;
  }
  // A statement without rows leaves the file empty.
  if (objects.empty()) return STS_KVXML_SUCCESS;
  status = XMLExportOids(file, static_cast<int>(objects.size()), objects.data(), parameters.oid_form);
  if (KV_STS_SUCCESS(status)) counts->exported = static_cast<int>(objects.size());
  return status;
}

int Export(const XMLRunParameters& parameters, FILE* file, XMLRunCounts* counts) {
  XMLImportStats& stats = CurrentApplyContext().stats;
  stats.links_left_out = 0;
  stats.left_out_names.clear();
  KvStatus status = STS_KVXML_SUCCESS;
  int result = kRunOk;
  if (parameters.full) {
    status = XMLExportAll(file, &counts->exported);
  } else if (parameters.sql) {
    status = ExportSelection(parameters, file, &result, counts);
  } else {
    // An empty list still names an array.
    KvOid none = 0;
    std::vector<KvOid> oids = parameters.oids;
    status = XMLExportOids(file, static_cast<int>(oids.size()), oids.empty() ? &none : oids.data(),
                           parameters.oid_form);
    if (KV_STS_SUCCESS(status)) XMLGetExportedCount(&counts->exported);
  }
  if (KV_STS_SUCCESS(status)) CountLeftOut(counts);
  if (KV_STS_SUCCESS(status) || result != kRunOk) return result;
  return status == STS_KVXML_KORVANE_ERROR ? kRunClientFailure : kRunDocumentFailure;
}

}  // namespace

std::unique_lock<std::mutex> LockRuns() { return std::unique_lock<std::mutex>(run_mutex); }

int RunImport(const XMLRunParameters& parameters, XMLRunCounts* counts) {
  *counts = XMLRunCounts();
  RunConnection connection;
  if (!KV_STS_SUCCESS(connection.Open(parameters, RunConnection::Use::kImport))) {
    return connection.Finish(kRunClientFailure);
  }
  RunFile input(parameters, false);
  if (!KV_STS_SUCCESS(input.Open())) return connection.Finish(kRunFileFailure);
  KvStatus status = STS_KVXML_SUCCESS;
  if (parameters.schema) status = connection.SetOption(kOptionDataAccessMode, kModeSchemaChanges);
  if (KV_STS_SUCCESS(status)) status = connection.MakeCurrent();
  if (!KV_STS_SUCCESS(status)) return connection.Finish(kRunClientFailure);
  const int result =
      parameters.commit ? ImportBatches(parameters, &input, counts) : ImportWhole(parameters, &input, counts);
  input.Close();
  return connection.Finish(result);
}

int RunExport(const XMLRunParameters& parameters, XMLRunCounts* counts) {
  *counts = XMLRunCounts();
  RunConnection connection;
  // An export only reads: its connection asks for no more than reading takes.
  KvStatus status = connection.OpenCurrent(parameters, RunConnection::Use::kReadOnly);
  if (KV_STS_SUCCESS(status)) status = Client(KvStartVersionAccess(nullptr));
  if (!KV_STS_SUCCESS(status)) return connection.Finish(kRunClientFailure);
  RunFile output(parameters, true);
  if (!KV_STS_SUCCESS(output.Open())) return connection.Finish(kRunFileFailure);
  int result = Export(parameters, output.file(), counts);
  if (result == kRunOk && !KV_STS_SUCCESS(output.Commit())) result = kRunDocumentFailure;
  if (result == kRunOk && !KV_STS_SUCCESS(Client(KvEndVersionAccess()))) result = kRunClientFailure;
  return connection.Finish(result);
}

int RunDocumentTypeCheck(const XMLRunParameters& parameters) {
  RunConnection connection;
  KvStatus status = connection.OpenCurrent(parameters, RunConnection::Use::kPlain);
  if (KV_STS_SUCCESS(status)) status = Client(KvStartTransaction(kRunPriority));
  if (!KV_STS_SUCCESS(status)) return connection.Finish(kRunClientFailure);
  RunFile input(parameters, false);
  if (!KV_STS_SUCCESS(input.Open())) return connection.Finish(kRunFileFailure);
  if (!KV_STS_SUCCESS(XMLCheckDocument(input.file()))) {
    KvAbortTransaction();
    return connection.Finish(kRunDocumentFailure);
  }
  KvConnectionState state = CONNECTED;
  status = Client(KvGetConnectionState(&state));
  if (KV_STS_SUCCESS(status) && state == TRANSACTION) status = Client(KvCommitTransaction(nullptr, nullptr));
  return connection.Finish(KV_STS_SUCCESS(status) ? kRunOk : kRunClientFailure);
}

std::string StopReport(const XMLRunCounts& counts) {
  if (counts.committed == 0 && counts.doubt == 0) return "";
  std::string text = counts.committed > 0 ? std::to_string(counts.committed) +
                                                " top-level objects were committed before the failure and stay in "
                                                "the database"
                                          : std::string("No objects were committed before the failure");
  if (counts.doubt == 0) {
    return text + "; the top-level elements after line " + std::to_string(counts.committed_end_line) +
           " of the document were not loaded (a rerun of the whole document loads the committed objects again, "
           "but for those its KvPrimaryKey declarations find).\n";
  }
  const bool placed = counts.doubt_end_line > 0;
  text += "; the commit of the next " + std::to_string(counts.doubt) + " top-level objects" +
          (placed ? ", from line " + std::to_string(counts.doubt_first_line) + " to line " +
                        std::to_string(counts.doubt_end_line) + " of the document,"
                  : std::string()) +
          " got no answer: they may or may not be in the database";
  if (placed) {
    text += "; the top-level elements after line " + std::to_string(counts.doubt_end_line) + " were not loaded";
  }
  text += ".\n";
  if (counts.doubt_query.empty()) return text + "No object that commit made tells which.\n";
  const std::string made_rerun =
      placed ? "rerun with the top-level elements after line " + std::to_string(counts.doubt_end_line)
             : std::string("nothing is left to load");
  const std::string lost_rerun =
      placed ? "rerun with the top-level elements from line " + std::to_string(counts.doubt_first_line) + " on"
             : std::string("rerun with the whole document");
  return text + "To tell which, count an object that commit made: " + counts.doubt_query +
         "; gives 1 when they are in the database (" + made_rerun + ") and 0 when they are not (" + lost_rerun +
         ").\n";
}

void FinalCleanup() {
  const KvConnection number = KvCurrentConnection();
  if (number == 0) return;
  EndCurrentWork();
  const KvStatus statuses[] = {KvNoCurrentConnection(), KvDisconnectDatabase(number), KvFreeConnection(number)};
  for (KvStatus status : statuses) {
    if (!ClientOk(status)) {
      std::fprintf(stderr, "XML Cleanup Context : System error %d\n", static_cast<int>(status));
    }
  }
}

}  // namespace kvxml
