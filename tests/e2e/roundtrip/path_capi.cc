// The client interface's own path: KvCtxSetValue with the caller's form, KvCtxMGetValue
// and KvCtxGetDimension back. Also the lookup of the objects by tag that every reader uses.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "child_process.h"
#include "connection.h"
#include "paths.h"

namespace roundtrip {
namespace {

// KvCtxSetValue takes the size of each dimension as a trailing argument after the rank, so each
// rank needs a call of its own. The last case reads d[0] to d[3], so a value may have four
// dimensions at most.
KvStatus SetWithDims(KvContext* ctx, KvOid object, const CallerValue& value) {
  void* data = const_cast<void*>(value.Pointer());
  const auto& d = value.dims;
  switch (d.size()) {
    case 0:
      return KvCtxSetValue(ctx, object, "v", value.type, data, 0);
    case 1:
      return KvCtxSetValue(ctx, object, "v", value.type, data, 1, d[0]);
    case 2:
      return KvCtxSetValue(ctx, object, "v", value.type, data, 2, d[0], d[1]);
    case 3:
      return KvCtxSetValue(ctx, object, "v", value.type, data, 3, d[0], d[1], d[2]);
    default:
      return KvCtxSetValue(ctx, object, "v", value.type, data, 4, d[0], d[1], d[2], d[3]);
  }
}

class CapiPath : public Path {
 public:
  explicit CapiPath(const Setting& setting) : setting_(setting) {}

  // Works through one connection, with a transaction for each job, so a job that fails leaves the
  // others stored. outcomes[i] belongs to jobs[i], and without a connection each job gets the
  // connection's error.
  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    Connection connection(setting_);
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (!connection.ok()) {
        outcomes[i].error = connection.error();
        continue;
      }
      KvContext* ctx = connection.ctx();
      const Row& row = *jobs[i].row;
      const CallerValue value = ToCaller(row.value, *row.column);
      KvOid object = 0;
      // Each step runs only while st is success, so after a failure no later step is tried and st
      // still says so when the outcome is filled in.
      KvStatus st = KvCtxStartTransaction(ctx, 0);
      if (st == STS_KORVANE_SUCCESS) st = KvCtxCreateObject(ctx, &object, row.column->cls.c_str());
      if (st == STS_KORVANE_SUCCESS) {
        st = KvCtxSetValue(ctx, object, "tag", KV_STRING, const_cast<char*>(jobs[i].tag.c_str()), 0);
      }
      if (st == STS_KORVANE_SUCCESS) st = SetWithDims(ctx, object, value);
      if (st == STS_KORVANE_SUCCESS) st = KvCtxCommitTransaction(ctx, nullptr, nullptr);
      outcomes[i].ok = st == STS_KORVANE_SUCCESS;
      // The error text is fetched before EndWork, whose own client calls could replace it.
      if (!outcomes[i].ok) outcomes[i].error = KvError();
      // A failed step leaves its transaction open. It is aborted here so that the next job can
      // start its own.
      connection.EndWork();
    }
    return outcomes;
  }

  // Reads all the targets under one version access, which the Connection's destructor ends through
  // EndWork, on the early return too.
  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    Connection connection(setting_);
    if (connection.ok() && KvCtxStartVersionAccess(connection.ctx(), nullptr) != STS_KORVANE_SUCCESS) {
      for (Outcome& outcome : outcomes) outcome.error = KvError();
      return outcomes;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!connection.ok()) {
        outcomes[i].error = connection.error();
        continue;
      }
      outcomes[i] = ReadOne(connection.ctx(), targets[i]);
    }
    return outcomes;
  }

 private:
  // Asks for the value first, then for the size of each dimension. A scalar has rank 0 and leaves
  // dims empty.
  static Outcome ReadOne(KvContext* ctx, const Target& target) {
    Outcome outcome;
    KvType type = KV_NULL;
    void* memory = nullptr;
    KvSize rank = 0;
    int is_default = 0;
    KvStatus st = KvCtxMGetValue(ctx, target.oid, "v", &type, &memory, &rank, &is_default);
    std::vector<uint32_t> dims;
    // st is part of the condition, so a dimension that cannot be read ends the loop and sends the
    // whole target to the error branch.
    for (KvSize r = 0; st == STS_KORVANE_SUCCESS && r < rank; ++r) {
      KvSize size = 0;
      st = KvCtxGetDimension(ctx, target.oid, "v", r, &size);
      dims.push_back(size);
    }
    if (st != STS_KORVANE_SUCCESS) {
      outcome.error = KvError();
    } else {
      const Column& column = *target.row->column;
      outcome.ok = true;
      outcome.value = FromCaller(type, memory, dims, column.utf16, column.precision, column.scale);
    }
    // The interface allocated this memory, and FromCaller reads from it, so it is released only
    // after the value has been built.
    KvMFree(memory);
    return outcome;
  }

  Setting setting_;
};

}  // namespace

std::unique_ptr<Path> MakeCapiPath(const Setting& setting) { return std::make_unique<CapiPath>(setting); }

bool FindTagged(const Setting& setting, std::vector<std::pair<std::string, KvOid>>* found, std::string* error) {
  return FindTagged(setting, Columns(), found, error);
}

// Goes through the instances of each class and appends a pair of tag and object to found, which is
// not cleared first. On false, found may already hold objects of earlier classes. The version
// access ends with the Connection on every return.
bool FindTagged(const Setting& setting, const std::vector<Column>& columns,
                std::vector<std::pair<std::string, KvOid>>* found, std::string* error) {
  Connection connection(setting);
  if (!connection.ok()) {
    *error = connection.error();
    return false;
  }
  KvContext* ctx = connection.ctx();
  if (KvCtxStartVersionAccess(ctx, nullptr) != STS_KORVANE_SUCCESS) {
    *error = KvError();
    return false;
  }
  for (const Column& column : columns) {
    KvStream stream = 0;
    if (KvCtxOpenInstancesStream(ctx, &stream, column.cls.c_str(), 100) != STS_KORVANE_SUCCESS) {
      *error = KvError();
      return false;
    }
    KvOid object = 0;
    while (KvCtxNextObject(ctx, stream, &object) == STS_KORVANE_SUCCESS) {
      KvType type = KV_NULL;
      void* tag = nullptr;
      KvSize rank = 0;
      // An object whose tag is null is passed over. The pair holds its own copy of the tag, so the
      // memory can be freed below.
      if (KvCtxMGetValue(ctx, object, "tag", &type, &tag, &rank, nullptr) == STS_KORVANE_SUCCESS && tag != nullptr) {
        found->emplace_back(static_cast<const char*>(tag), object);
      }
      KvMFree(tag);
    }
    KvCtxCloseStream(ctx, stream);
  }
  return true;
}

// Returns the schema program's exit status, or -1 when RunProgram has none to give.
int LoadSchema(const Setting& setting, const std::vector<Column>& columns, std::string* output) {
  const std::string schema = setting.work_dir + "/roundtrip.odl";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the program opens it.
  std::ofstream(schema) << SchemaText(columns);
  return RunProgram(KV_SDL_PATH, {"-d", setting.database + "@localhost", "import", "-odl", schema}, "", output);
}

// Returns the exit status, or -1 when the temporary file or the child cannot be made, when the
// child dies by a signal, or when it outlives the timeout. What it printed is handed back in
// output even after a timeout.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
               std::string* output, int timeout_seconds) {
  char pattern[] = "/tmp/kvrt-out-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return -1;
  // Only the unique name is needed from mkstemp, since the child is given the path. A file, unlike
  // a pipe, cannot fill up and block the child while the loop below waits.
  close(fd);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = kvtest::StartTiedChild(program, argv, nullptr, {input, pattern, pattern});
  int status = -1;
  if (pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int wstatus = 0;
    // WNOHANG returns 0 while the child runs, which lets the loop look at the deadline between
    // short sleeps.
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // The killed child must still be waited for, or it would stay a zombie. The -1 then marks
        // that there is no exit status to report.
        waitpid(pid, &wstatus, 0);
        wstatus = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (wstatus != -1 && WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
  }
  std::ifstream in(pattern, std::ios::binary);
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(pattern);
  return status;
}

}  // namespace roundtrip
