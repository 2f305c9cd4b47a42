// Faults for tests, read once from the environment.
#include "fault_injection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "object_call_support.h"
#include "server.h"

namespace kvs {

namespace {

// Parses a fault list from the environment on first use, then decides for each incoming call
// whether a fault meets it. InjectedFault counts the call under its operation's name, picks the
// matching fault and either acts on it or returns an outcome for the caller to carry out. For
// kExitAfter the caller must run the call and then use ExitAfterCall. The parsed faults stay
// unchanged after loading, while the call counters are shared by the sessions under one mutex.
constexpr int kFaultExitStatus = 75;

enum class Action { kAnswer, kExit, kExitAfter, kHold };

struct Fault {
  std::string operation;
  uint64_t first = 0;  // the first call that fails, from 1
  uint64_t count = 1;  // calls that fail from there; 0: every later one
  Action action = Action::kAnswer;
  KvStatus status = 0;
};

struct Faults {
  // Filled before TheFaults first returns and only read afterwards, so pointers into it stay valid
  // without the mutex.
  std::vector<Fault> faults;
  std::string armed_by;  // calls count only while this file exists (when not empty)
  // Guarded by mutex.
  std::map<std::string, uint64_t> calls;  // operation -> calls so far
  std::mutex mutex;
};

// Base 0 reads 0x10 as 16 and 010 as octal 8. The whole text must be consumed, so 12x fails,
// though *value has been written by then.
bool ReadNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0';
}

// One "<operation>:<n>:<action>[:<count>]"; false for anything else, which is ignored.
bool ReadFault(const std::string& text, Fault* fault) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  for (std::string field; std::getline(stream, field, ':');) fields.push_back(field);
  uint64_t status = 0;
  if (fields.size() < 3 || fields.size() > 4 || fields[0].empty()) return false;
  if (!ReadNumber(fields[1], &fault->first) || fault->first == 0) return false;
  if (fields[2] == "exit") {
    fault->action = Action::kExit;
  } else if (fields[2] == "exitafter") {
    fault->action = Action::kExitAfter;
  } else if (fields[2] == "hold") {
    fault->action = Action::kHold;
  } else if (!ReadNumber(fields[2], &status)) {
    return false;
  }
  // An absent count keeps the default of 1. A failure here leaves fault partly filled, so the
  // caller must discard it.
  if (fields.size() == 4 && !ReadNumber(fields[3], &fault->count)) return false;
  fault->operation = fields[0];
  fault->status = static_cast<KvStatus>(status);
  return true;
}

// The static initializer runs once even when sessions arrive together. The object is never
// deleted, so threads still running at process exit can use it.
Faults& TheFaults() {
  static Faults* faults = [] {
    auto* made = new Faults;
    const char* setting = std::getenv("KVS_TEST_FAULTS");
    std::stringstream stream(setting != nullptr ? setting : "");
    for (std::string item; std::getline(stream, item, ',');) {
      Fault fault;
      if (ReadFault(item, &fault)) made->faults.push_back(fault);
    }
    const char* armed_by = std::getenv("KVS_TEST_FAULTS_AFTER");
    if (armed_by != nullptr) made->armed_by = armed_by;
    return made;
  }();
  return *faults;
}

bool EndsTransaction(KvStatus status) {
  return KV_STS_MESSAGE(status) == KV_STS_MESSAGE(STS_KVS_DEADLOCKABORT) ||
         KV_STS_MESSAGE(status) == KV_STS_MESSAGE(STS_KVS_TRANABORTED);
}

// The call's argument 0 is taken as the transaction id; an id the session doesn't know changes
// nothing. The shared pointer keeps the transaction alive through the abort and the removal from
// the session.
void AbortNamedTransaction(ServerCall& call) {
  const uint32_t id = call.Value(0);
  std::shared_ptr<kvstore::Transaction> txn = SessionState(call).Transaction(id);
  if (txn == nullptr) return;
  StoreOf(call).Abort(*txn);
  SessionState(call).Forget(id);
}

// Waits until the client of `socket` goes away (or the server stops). The client sends
// nothing while it waits for its reply, so anything readable is its end.
void HoldUntilClientLeaves(ServerCall& call, int socket) {
  pollfd watch{socket, POLLIN | POLLRDHUP, 0};
  while (!call.server.stopping()) {
    watch.revents = 0;
    // The 100 ms limit lets the loop notice a stopping server even when the socket stays silent.
    // An interrupted poll is retried; other errors count as the client leaving.
    const int ready = poll(&watch, 1, 100);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
  }
}

}  // namespace

FaultOutcome InjectedFault(ServerCall& call, int socket, KvStatus* result) {
  Faults& faults = TheFaults();
  if (faults.faults.empty()) return FaultOutcome::kNone;
  // Checked on each call, before counting: removing the file pauses the counters without resetting
  // them.
  if (!faults.armed_by.empty() && access(faults.armed_by.c_str(), F_OK) != 0) return FaultOutcome::kNone;
  const Fault* firing = nullptr;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(faults.mutex);
    number = ++faults.calls[call.spec.name];
    for (const Fault& fault : faults.faults) {
      // Subtracting first avoids overflow in first + count. With first 3 and count 2, calls 3 and
      // 4 match (differences 0 and 1), but call 5 does not.
      const bool within = number >= fault.first && (fault.count == 0 || number - fault.first < fault.count);
      // No break, so the last matching fault in the list wins.
      if (fault.operation == call.spec.name && within) firing = &fault;
    }
  }
  if (firing == nullptr) return FaultOutcome::kNone;
  const std::string which = std::string(call.spec.name) + " call " + std::to_string(number);
  switch (firing->action) {
    case Action::kExit:
      call.server.log().Line("Test fault: exiting at " + which);
      // Skips destructors and exit handlers, so nothing is shut down in an orderly way; the log
      // line must come first.
      std::_Exit(kFaultExitStatus);
    case Action::kExitAfter:
      call.server.log().Line("Test fault: running " + which + ", then exiting");
      return FaultOutcome::kExitAfter;
    case Action::kHold:
      call.server.log().Line("Test fault: holding " + which);
      HoldUntilClientLeaves(call, socket);
      call.server.log().Line("Test fault: dropped " + which);
      return FaultOutcome::kDropClient;
    case Action::kAnswer:
      break;
  }
  if (EndsTransaction(firing->status)) AbortNamedTransaction(call);
  *result = firing->status;
  return FaultOutcome::kAnswer;
}

void ExitAfterCall(ServerCall& call) {
  call.server.log().Line(std::string("Test fault: exiting after ") + call.spec.name);
  std::_Exit(kFaultExitStatus);
}

}  // namespace kvs
