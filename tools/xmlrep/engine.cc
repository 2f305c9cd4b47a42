#include "engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "barrier.h"
#include "handles_internal.h"
#include "korvane.h"
#include "kvbase/kvthread.h"
#include "kvxml/document.h"
#include "kvxml/importer.h"
#include "kvxml/status.h"

namespace kvxmlrep {

namespace {

// What every loader thread shares.
struct SharedRun {
  SharedRun(Kv_Xmlrep_Config& run_config, int parties) : config(run_config), barrier(parties) {}

  Kv_Xmlrep_Config& config;
  Kv_Xmlrep_Barrier barrier;
  std::unique_ptr<XMLObjectList> list;
  std::FILE* xml = nullptr;
  int handle = -1;          // opened by the first parse, on a connected thread
  int64_t batch_start = 0;  // document position of the list's first object
  int64_t parsed = 0;       // objects parsed so far
  bool parse_failed = false;  // the document cannot be read on: every database fails
  KvStatus parse_status = 0;

  std::mutex recovery_mutex;
  std::vector<Kv_Xmlrep_Server> recovery;  // what the recovery file says now
};

struct LoadTask {
  SharedRun* run = nullptr;
  Kv_Xmlrep_Server server;
  int64_t loaded = 0;
  kvs_thread thread{};
  bool succeeded = false;
  bool in_barrier = true;
  KvConnection connection = 0;
  XMLApplyContext* apply = nullptr;  // this thread's importer context
  Exception::Base* error = nullptr;  // raised in this thread's completion
};

std::ostream* LogOf(LoadTask& task) { return task.server.log.get(); }

void Check(LoadTask& task, const char* call, KvStatus status) {
  if (status != STS_KORVANE_SUCCESS) throw new Exception::XML_Error(call, status, LogOf(task));
}

// Marks the document unreadable for every database; the error stays with this thread.
void FailEveryone(LoadTask& task, const char* call, KvStatus status) {
  task.run->parse_failed = true;
  task.run->parse_status = status;
  task.error = new Exception::XML_Error(call, status, LogOf(task));
}

// Opens the document on the parsing thread's connection, so that its key declarations
// resolve against the schema. False when it cannot be loaded.
bool OpenDocument(LoadTask& task) {
  SharedRun& run = *task.run;
  const KvStatus status = XMLOpenDocument(&run.handle, run.xml);
  if (status != STS_KVXML_SUCCESS) {
    FailEveryone(task, "XMLOpenInputFileStream", status);
    return false;
  }
  const kvxml::OpenDocument* open = kvxml::FindOpenDocument(run.handle);
  if (open == nullptr || !open->document->container) {
    ConsoleMessage(run.config.xml_file + " is not a container document: nothing is loaded", LogOf(task));
    FailEveryone(task, "XMLOpenInputFileStream", STS_KVXML_INVALXML);
    return false;
  }
  return true;
}

// The completion of a generation: the next batch into the shared list. False when this
// thread's connection cannot start the read (it leaves; another thread parses).
bool ParseStep(LoadTask& task) {
  SharedRun& run = *task.run;
  KvStatus status = KvStartVersionAccess(nullptr);
  if (status != STS_KORVANE_SUCCESS) {
    task.error = new Exception::XML_Error("KvStartVersionAccess", status, LogOf(task));
    return false;
  }
  run.list->clear();
  run.batch_start = run.parsed;
  if (!run.parse_failed && (run.handle >= 0 || OpenDocument(task))) {
    for (int i = 0; i < run.config.commit; ++i) {
      status = XMLParseNextObject(run.handle);
      if (status == STS_KVXML_ENDOFSTREAM) break;
      if (status != STS_KVXML_SUCCESS) {
        FailEveryone(task, "KvXMLRepParseObject", status);
        break;
      }
      ++run.parsed;
    }
  }
  status = KvEndVersionAccess();
  if (status != STS_KORVANE_SUCCESS && task.error == nullptr) {
    // The batch is whole; only this thread's connection is in doubt.
    task.error = new Exception::XML_Error("KvEndVersionAccess", status, LogOf(task));
  }
  return true;
}

// Writes this database's committed count and commit in doubt into the recovery file.
void RecordProgress(LoadTask& task) {
  SharedRun& run = *task.run;
  std::lock_guard<std::mutex> lock(run.recovery_mutex);
  for (Kv_Xmlrep_Server& entry : run.recovery) {
    if (entry == task.server) {
      entry.committed = task.server.committed;
      entry.pending_end = task.server.pending_end;
      entry.pending_probe = task.server.pending_probe;
    }
  }
  WriteRecoveryFile(run.config.recovery_file, run.recovery);
}

// One transaction of the batch's objects this database does not hold yet. The recovery
// file names the commit as in doubt, with an object the batch made, until its answer
// comes: a commit whose answer is lost is then checked by the next -recover instead of
// being loaded twice or skipped.
void ApplyStep(LoadTask& task) {
  SharedRun& run = *task.run;
  const int count = run.list->count();
  const int64_t end = run.batch_start + count;
  if (task.server.committed >= end) return;
  const int first = static_cast<int>(std::max<int64_t>(0, task.server.committed - run.batch_start));
  XMLRunObjects& made = *task.apply->own_run;
  made.BeginBatch();
  Check(task, "KvStartTransaction", KvStartTransaction(0));
  for (int i = first; i < count; ++i) {
    const KvStatus status = XMLApplyObject(run.list->at(i));
    if (status != STS_KVXML_SUCCESS) throw new Exception::XML_Error("RepXMLObject", status, LogOf(task));
  }
  // Ordered relationships in the order the batch's elements name, whichever side came first.
  const KvStatus ordered = kvxml::FinishAppliedBatch();
  if (ordered != STS_KVXML_SUCCESS) throw new Exception::XML_Error("RepXMLObject", ordered, LogOf(task));
  task.server.pending_end = end;
  task.server.pending_probe = made.created.LastMadeInBatch();
  RecordProgress(task);
  const KvStatus status = KvCommitTransaction(nullptr, nullptr);
  if (status != STS_KORVANE_SUCCESS) {
    if (!kv::ConnectionGone(status)) {
      task.server.ClearDoubt();
      RecordProgress(task);
    }
    throw new Exception::XML_Error("KvCommitTransaction", status, LogOf(task));
  }
  task.loaded += count - first;
  task.server.committed = end;
  task.server.ClearDoubt();
  RecordProgress(task);
}

// A commit an earlier run left in doubt was made when the object it created is in the
// database; without such an object its batch is loaded again.
void ResolveCommitInDoubt(LoadTask& task) {
  Kv_Xmlrep_Server& server = task.server;
  if (!server.InDoubt()) return;
  bool made = false;
  if (server.pending_probe != 0) {
    Check(task, "KvStartVersionAccess", KvStartVersionAccess(nullptr));
    KvOid cls = 0;
    const KvStatus status = KvGetObjectClass(&cls, server.pending_probe);
    Check(task, "KvEndVersionAccess", KvEndVersionAccess());
    made = status == STS_KORVANE_SUCCESS;
    if (!made && !kv::SameMessage(status, STS_KORVANE_OBJECTNOTFOUND) &&
        !kv::SameMessage(status, STS_KORVANE_OBJECTDELETED)) {
      throw new Exception::XML_Error("KvGetObjectClass", status, LogOf(task));
    }
  }
  ConsoleMessage("the commit in doubt of objects " + std::to_string(server.committed + 1) + " to " +
                     std::to_string(server.pending_end) + (made ? " was made" : " was not made"),
                 LogOf(task));
  if (made) server.committed = server.pending_end;
  server.ClearDoubt();
  RecordProgress(task);
}

Exception::Base* TakeError(LoadTask& task) {
  Exception::Base* error = task.error;
  task.error = nullptr;
  return error;
}

void Body(LoadTask& task) {
  SharedRun& run = *task.run;
  Check(task, "KvAllocateConnection", KvAllocateConnection(&task.connection));
  Check(task, "KvSetConnectionOption", KvSetConnectionOption(task.connection, 4, 1));
  Check(task, "KvConnectDatabase",
        KvConnectDatabase(task.connection, task.server.host.c_str(), task.server.database.c_str(), nullptr, nullptr));
  Check(task, "KvSelectCurrentConnection", KvSetCurrentConnection(task.connection));
  XMLApplyContext context;
  context.own_run = std::make_unique<XMLRunObjects>();
  kvxml::SetThreadApplyContext(&context);
  task.apply = &context;
  struct Restore {
    LoadTask& task;
    ~Restore() {
      task.apply = nullptr;
      kvxml::SetThreadApplyContext(nullptr);
    }
  } restore{task};
  ResolveCommitInDoubt(task);
  for (;;) {
    if (!run.barrier.Wait([&task] { return ParseStep(task); })) {
      task.in_barrier = false;
      throw TakeError(task);
    }
    if (task.error != nullptr) throw TakeError(task);
    if (run.parse_failed) throw new Exception::XML_Error("KvXMLRepParseObject", run.parse_status, LogOf(task));
    if (run.list->count() == 0) break;
    ApplyStep(task);
  }
  ConsoleMessage("loaded " + std::to_string(task.loaded) + " objects", LogOf(task));
  task.in_barrier = false;
  Check(task, "KvNoCurrentConnection", KvNoCurrentConnection());
  Check(task, "KvDisconnectDatabase", KvDisconnectDatabase(task.connection));
  Check(task, "KvFreeConnection", KvFreeConnection(task.connection));
  task.connection = 0;
}

// After a failure: whatever the connection holds open is given up; errors only logged.
void CleanUp(LoadTask& task) {
  if (task.in_barrier) task.run->barrier.Leave();
  task.in_barrier = false;
  if (task.connection == 0) return;
  auto log = [&task](const char* call, KvStatus status) {
    if (status != STS_KORVANE_SUCCESS && task.server.log) {
      char text[64];
      std::snprintf(text, sizeof text, ":  error %p", reinterpret_cast<void*>(static_cast<uintptr_t>(status)));
      *task.server.log << call << text << '\n' << std::flush;
    }
  };
  KvConnectionState state = INITED;
  if (KvGetConnectionState(&state) == STS_KORVANE_SUCCESS) {
    if (state == VERSIONMODE) log("KvEndVersionAccess", KvEndVersionAccess());
    if (state == TRANSACTION) log("KvAbortTransaction", KvAbortTransaction());
  }
  log("KvNoCurrentConnection", KvNoCurrentConnection());
  log("KvDisconnectDatabase", KvDisconnectDatabase(task.connection));
  log("KvFreeConnection", KvFreeConnection(task.connection));
  task.connection = 0;
}

uint32_t ThreadEntry(void* argument) {
  LoadTask& task = *static_cast<LoadTask*>(argument);
  ConsoleMessage("starting...");
  try {
    Body(task);
    ConsoleMessage("exiting normally...");
    task.succeeded = true;
    return 0;
  } catch (Exception::Base* error) {
    ConsoleMessage("exception thrown");
    CleanUp(task);
    const uint32_t code = error->code();
    delete error;
    return code;
  }
}

std::string Pointer(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// The servers this run loads: every configured one; with -recover each from the objects
// the recovery file says it holds, and none the file marks done. A configured server the
// file does not name (its name was corrected, or it was added) is loaded from the start.
std::vector<std::unique_ptr<LoadTask>> TasksFor(const Kv_Xmlrep_Config& config) {
  std::vector<std::unique_ptr<LoadTask>> tasks;
  for (const Kv_Xmlrep_Server& server : config.servers) {
    auto task = std::make_unique<LoadTask>();
    task->server = server;
    if (config.recover) {
      const auto entry = std::find(config.recovery.begin(), config.recovery.end(), server);
      if (entry != config.recovery.end() && entry->done) continue;
      if (entry != config.recovery.end()) {
        task->server.committed = entry->committed;
        task->server.pending_end = entry->pending_end;
        task->server.pending_probe = entry->pending_probe;
      } else {
        ConsoleMessage(server.text() + " is not in the recovery file: it is loaded from the document's start");
      }
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// The recovery file's entries this run keeps: those of configured servers, and those of
// servers no longer configured that hold a part of the document (they stay for a run that
// names them again). An entry that holds nothing, as one a mistyped name left, is dropped.
std::vector<Kv_Xmlrep_Server> KeptEntries(const Kv_Xmlrep_Config& config) {
  std::vector<Kv_Xmlrep_Server> kept;
  for (const Kv_Xmlrep_Server& entry : config.recovery) {
    const bool configured = std::find(config.servers.begin(), config.servers.end(), entry) != config.servers.end();
    if (!configured && !entry.done && entry.committed == 0 && !entry.InDoubt()) {
      ConsoleMessage(entry.text() + " of the recovery file is not configured and holds nothing of the document: "
                     "it leaves the recovery file");
      continue;
    }
    if (!configured && !entry.done) {
      ConsoleMessage(entry.text() + " of the recovery file is not configured and holds " +
                     std::to_string(entry.committed) + " objects of the document: it is not loaded and stays in the "
                     "recovery file");
    }
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace

int RunLoader(Kv_Xmlrep_Config& config, const Kv_Xmlrep_Environment&) {
  std::vector<std::unique_ptr<LoadTask>> tasks = TasksFor(config);
  SharedRun run(config, static_cast<int>(tasks.size()));
  run.recovery = KeptEntries(config);
  for (const auto& task : tasks) {
    if (std::find(run.recovery.begin(), run.recovery.end(), task->server) == run.recovery.end()) {
      run.recovery.push_back(task->server);
    }
  }
  // Written before the first batch: a run that dies leaves the record of what to load.
  WriteRecoveryFile(config.recovery_file, run.recovery);
  run.list.reset(XMLCreateObjectList(config.commit));
  run.xml = std::fopen(config.xml_file.c_str(), "r");
  if (run.xml == nullptr) throw new Exception::Fileio("::OPEN", errno, config.xml_file);

  // The list the run ends with, taken before the threads change run.recovery: each task's
  // own entry is set from its result below.
  std::vector<Kv_Xmlrep_Server> recovery = run.recovery;
  for (const auto& task : tasks) {
    task->run = &run;
    ConsoleMessage("thread created at " + Pointer(&task->thread));
    if (kvs_thread_init_joinable(&task->thread, "load", ThreadEntry, task.get(), 0, 1, 0) != 0) {
      throw new Exception::Syscall("kvs_thread_init", errno != 0 ? errno : EAGAIN);
    }
    ConsoleMessage(" created thread " + std::to_string(static_cast<unsigned long>(task->thread.handle)));
  }
  bool every_one = true;
  for (const auto& task : tasks) {
    const unsigned long id = static_cast<unsigned long>(task->thread.handle);
    const int error = kvs_thread_join(&task->thread);
    if (error != 0) throw new Exception::Syscall("kvs_thread_join", error);
    ConsoleMessage("Thread " + std::to_string(id) +
                   " exited with status " + std::to_string(task->thread.result));
    if (!task->succeeded) {
      every_one = false;
      ConsoleMessage("failed server is " + task->server.text());
    }
    UpdateRecoveryList(&recovery, task->server, task->succeeded);
  }
  if (run.handle >= 0) XMLCloseDocument(run.handle);
  std::fclose(run.xml);
  // Every object is in every database only when no entry is left undone.
  const bool complete =
      std::all_of(recovery.begin(), recovery.end(), [](const Kv_Xmlrep_Server& entry) { return entry.done; });
  if (complete) {
    Kv_Xmlrep_File file(config.recovery_file, 0, Kv_Xmlrep_File::kInfoOnly);
    file.remove();
  } else {
    WriteRecoveryFile(config.recovery_file, recovery);
  }
  return every_one && complete ? kRunSucceeded : kRunFailed;
}

}  // namespace kvxmlrep
