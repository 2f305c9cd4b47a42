// kv_version: lists, names and removes the named logical times of a database.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvadmin/commands.h"
#include "kvrpc/kvs_ops.h"

namespace {

using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::AdminState;
using kvadmin::kAdminContinue;

// The loops test for this status by itself, next to the success test, so they stop at the end of
// the names whether or not it counts as a success.
constexpr KvStatus kEndOfStream = 0x09F48040;
constexpr uint32_t kNameSize = 256;

// The first named time bound before `bound` (0: any); empty when there is none.
KvStatus FirstName(uint32_t bound, std::string* name) {
  // Clearing first means that a failure as well as an empty list leaves the name empty, so callers
  // must look at the status before they take empty to mean that nothing is left.
  name->clear();
  int32_t handle = 0;
  KvStatus status = kvs_stime_enum_start(bound, &handle);
  if (!KV_STS_SUCCESS(status)) return status;
  char text[kNameSize] = {};
  int32_t time = 0;
  status = kvs_stime_enum(static_cast<uint32_t>(handle), text, kNameSize, &time);
  if (KV_STS_SUCCESS(status) && !kvadmin::AdminSameStatus(status, kEndOfStream)) *name = text;
  // Once the start has succeeded, the enumeration is ended whatever the read gave. Its status is
  // kept apart so that it cannot hide a failed read.
  const KvStatus ended = kvs_stime_enum_end(static_cast<uint32_t>(handle));
  // Reaching the end is a normal outcome and becomes 1, a success. With no names, the result is
  // then the status of ending the enumeration, and the name stays empty.
  if (kvadmin::AdminSameStatus(status, kEndOfStream)) status = 1;
  return KV_STS_SUCCESS(status) ? ended : status;
}

int List(int argc, char** argv) {
  static const struct option kLong[] = {
      {"start-time", required_argument, nullptr, 's'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  // Without -s the bound stays 0, which FirstName also uses to mean that no name is excluded.
  uint32_t bound = 0;
  const int answer = AdminHandlerOptions(argc, argv, "-s:h", kLong,
                                         " [-s <logical time>]\n  -s, --start-time  names bound before this time\n"
                                         "  -h, --help        display this help and exit\n",
                                         [&](int opt, const char* value) {
                                           if (opt == 's') bound = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    int32_t now = 0;
    KvStatus status = kvs_time(&now);
    if (!KV_STS_SUCCESS(status)) return status;
    std::fprintf(state.out, "Current Logical Time :%ld\n", static_cast<long>(now));
    int32_t handle = 0;
    status = kvs_stime_enum_start(bound, &handle);
    if (!KV_STS_SUCCESS(status)) return status;
    for (;;) {
      char name[kNameSize] = {};
      int32_t time = 0;
      status = kvs_stime_enum(static_cast<uint32_t>(handle), name, kNameSize, &time);
      // Leaves by break and not by return, so that the enumeration is still ended below after a
      // failed read.
      if (!KV_STS_SUCCESS(status) || kvadmin::AdminSameStatus(status, kEndOfStream)) break;
      std::fprintf(state.out, "%ld\t%s\n", static_cast<long>(time), name);
    }
    kvs_stime_enum_end(static_cast<uint32_t>(handle));
    // The last read decides the result: the end of the names counts as success, and any other
    // status that stopped the loop is passed on.
    return kvadmin::AdminSameStatus(status, kEndOfStream) ? KvStatus{1} : status;
  });
}

// Removes every named time, one after the other. A name that is still there after
// its removal succeeded ends the command, which would otherwise go round for ever.
KvStatus DropAll(const AdminState& state) {
  // Starts empty, and an empty name returns before the comparison, so the first round cannot be
  // mistaken for a repeat.
  std::string previous;
  for (;;) {
    std::string name;
    // Each round opens a new enumeration and ends it before the removal, so none is open while the
    // list changes. With names A and B, the rounds remove A, then B, and the third finds nothing
    // and returns success.
    KvStatus status = FirstName(0, &name);
    if (!KV_STS_SUCCESS(status) || name.empty()) return status;
    if (name == previous) {
      std::fprintf(state.err, "Error: named logical time '%s' is still declared after its removal\n", name.c_str());
      // The status is built with error severity so that the command fails, although each call up
      // to here succeeded.
      return KvStatus{KV_STS_WITH_SEV(STS_KVS_STIMEEXISTS, KV_SEV_ERROR)};
    }
    status = kvs_stime_undeclare(name.data(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(-1), nullptr);
    if (!KV_STS_SUCCESS(status)) return status;
    previous = name;
  }
}

// Without -n every name is removed. The option callback has no branch for -a because it only
// spells out that default; when both are given, -n decides and just that name goes.
int Drop(int argc, char** argv) {
  static const struct option kLong[] = {{"name", required_argument, nullptr, 'n'},
                                        {"all", no_argument, nullptr, 'a'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  const char* name = nullptr;
  const int answer = AdminHandlerOptions(argc, argv, "-n:ah", kLong,
                                         " [-n <tag> | -a]\n  -n, --name  the named logical time to remove\n"
                                         "  -a, --all   remove every named logical time (the default)\n"
                                         "  -h, --help  display this help and exit\n",
                                         [&](int opt, const char* value) {
                                           if (opt == 'n') name = value;
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    if (name == nullptr) return DropAll(state);
    // The call takes the name with its length, not counting the final zero. Unlike in Declare, the
    // wait mode from the global options is not passed to it.
    return kvs_stime_undeclare(name, static_cast<uint32_t>(std::strlen(name)), static_cast<uint32_t>(-1), nullptr);
  });
}

int Declare(int argc, char** argv) {
  static const struct option kLong[] = {
      {"name", required_argument, nullptr, 'n'}, {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  const char* name = nullptr;
  const int answer = AdminHandlerOptions(argc, argv, "-n:h", kLong,
                                         " -n <tag>\n  -n, --name  name for the current logical time\n"
                                         "  -h, --help  display this help and exit\n",
                                         [&](int opt, const char* value) {
                                           if (opt == 'n') name = value;
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  // Checked before connecting, so a missing name costs no connection. Drop treats the same null as
  // a request for all names, but here there is no default.
  if (name == nullptr) {
    std::fputs("Error: Not tag name specified\n", state.err);
    return 1;
  }
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    int32_t time = 0;
    // The call fills in the logical time it bound the name to, which the message below prints. The
    // wait mode is the one set before the command word: 1 after -s, -1 after -a.
    const KvStatus status = kvs_stime_declare(name, static_cast<uint32_t>(std::strlen(name)), &time,
                                              static_cast<uint32_t>(state.wait_mode), nullptr);
    // Each plain -v adds one to the verbosity and -q takes one away, so the line appears only when
    // the balance is above zero; the command's result is the same either way.
    if (KV_STS_SUCCESS(status) && state.verbosity > 0) {
      std::fprintf(state.out, "%s bound to logical time %ld\n", name, static_cast<long>(time));
    }
    return status;
  });
}

// Two words may share a handler: undeclare and drop both run Drop, declare and tag both run
// Declare. Words are matched exactly, so an alias needs its own entry here.
const kvadmin::AdminCommand kCommands[] = {{"list", List},       {"undeclare", Drop}, {"drop", Drop},
                                           {"declare", Declare}, {"tag", Declare}};

}  // namespace

int main(int argc, char** argv) {
  // The position of -s matters. Before the command word it takes no value and sets the wait mode;
  // after "list" it belongs to List and takes a time, as in "-s list -s 100". AdminMain hands over
  // at the command word, which keeps the two apart.
  return kvadmin::AdminProgramMain(
      "kv_version", "-p::sav::qVhd:", "-d [user:]dbname[@host[:port]] [-savqVph] <command> [-h]...",
      {"list               List named logical time", "undeclare|drop     Remove a named logical time",
       "declare|tag        Name the current logical time)"},
      kCommands, sizeof kCommands / sizeof kCommands[0], argc, argv);
}
