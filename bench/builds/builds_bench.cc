// This build beside another build of the suite, in one run: a cached read inside a
// transaction (KvCtx_GetValue of an object the transaction has read, ns a call) and a
// kv_dts import of a CSV file of 1,000,000 rows (seconds, and kv_dts's own processor time).
// Both builds run against the same development server program of this build, round after
// round, taking turns to go first, so that the machine's load falls on both alike; the
// table gives the median of the rounds and the ratio of this build to the other.
//
//   kv_builds_bench                           this build's figures only
//   kv_builds_bench --other=<build folder>    also the other build's, and the ratios
//   options: --rounds=<n> (5), --rows=<n> (1000000), --reads=<n> (2000000)
//
// The cached read runs in a child process of this program, with the build's libkorvane.so
// first on the library path (the child says which library it ran with, and a run on another
// is refused), and is timed in the thread's processor time, which the machine's other work
// does not stretch. The import runs each build's own kv_dts, timed from its start to its
// end. Not part of the tests.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "korvane.h"
#include "live_server.h"
#include "row_class.h"

namespace {

constexpr const char* kClass = "Row";

struct Options {
  std::string other;  // the other build's folder; empty: this build alone
  int rounds = 5;
  int rows = 1000000;
  long reads = 2000000;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `words` (the program first) with `extra` added to the environment, its output into
// `out`; its exit status, -1 when it could not run or did not end normally. The processor
// time it took (user and system) goes to *cpu_seconds when given.
int Run(const std::vector<std::string>& words, const std::vector<std::string>& extra, const std::string& out,
        double* cpu_seconds = nullptr) {
  // A name set in `extra` replaces the inherited one (the loader takes the last of two).
  std::vector<std::string> env_strings(extra);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(extra.begin(), extra.end(), [&](const std::string& set) { return set.rfind(name, 0) == 0; })) {
      env_strings.push_back(entry);
    }
  }
  std::vector<char*> env;
  for (std::string& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);
  const pid_t pid = kvtest::StartTiedChild(words[0], words, env.data(), kvtest::ChildStreams{"/dev/null", out, out});
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (cpu_seconds != nullptr) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---- The cached read, in the child -------------------------------------------------------

#define CHILD_CHECK(call)                                                    \
  do {                                                                       \
    if (!KV_STS_SUCCESS(call)) {                                             \
      std::printf("kv_builds_bench: %s failed: %s\n", #call, KvError()); \
      return 1;                                                              \
    }                                                                        \
  } while (0)

// Reads the attribute n of one Row object `reads` times in one transaction, the first
// read fetching it; prints "<ns a read, thread time> <library>".
int CachedReadChild(const std::string& database, long reads) {
  Dl_info library{};
  if (dladdr(reinterpret_cast<void*>(&KvCtx_GetValue), &library) == 0 || library.dli_fname == nullptr) {
    std::printf("kv_builds_bench: the client library cannot be named\n");
    return 1;
  }
  KvContext* ctx = nullptr;
  CHILD_CHECK(KvCtxAllocateContext(&ctx));
  CHILD_CHECK(KvCtxConnectDatabase(ctx, "localhost", database.c_str(), nullptr, nullptr));
  CHILD_CHECK(KvCtxStartTransaction(ctx, 0));
  KvOid cls = 0, attribute = 0, object = 0;
  CHILD_CHECK(KvCtxGetClass(ctx, &cls, kClass));
  CHILD_CHECK(KvCtx_GetClassAttribute(ctx, &attribute, cls, "n"));
  KvStream stream = 0;
  CHILD_CHECK(KvCtxOpenInstancesStream(ctx, &stream, kClass, 1));
  CHILD_CHECK(KvCtxNextObject(ctx, stream, &object));
  CHILD_CHECK(KvCtxCloseStream(ctx, stream));
  int32_t n = 0, total = 0;
  KvType type = 0;
  KvSize rank = 0, size = sizeof n;
  int is_default = 0;
  CHILD_CHECK(KvCtx_GetValue(ctx, object, attribute, &type, &n, &rank, &size, &is_default));
  const double start = ThreadSeconds();
  for (long i = 0; i < reads; ++i) {
    size = sizeof n;
    if (!KV_STS_SUCCESS(KvCtx_GetValue(ctx, object, attribute, &type, &n, &rank, &size, &is_default))) {
      std::printf("kv_builds_bench: a cached read failed: %s\n", KvError());
      return 1;
    }
    total += n;
  }
  const double seconds = ThreadSeconds() - start;
  CHILD_CHECK(KvCtxAbortTransaction(ctx));
  CHILD_CHECK(KvCtxDisconnectDatabase(ctx));
  CHILD_CHECK(KvCtxFreeContext(ctx));
  std::printf("%.3f %s %d\n", seconds * 1e9 / static_cast<double>(reads), library.dli_fname, total);
  return 0;
}

// ---- The parent ---------------------------------------------------------------------------

struct Build {
  std::string name;       // "this build" or "other build"
  std::string library;    // folder of its libkorvane.so, first on the child's library path
  std::string kv_dts;     // its kv_dts
  std::vector<double> read_ns, import_s, import_cpu_s;
};

// One cached-read round of `build`; false (said) when it failed or ran on another library.
bool CachedReadRound(const std::string& self, const std::string& database, const Options& options, Build* build,
                     const std::string& folder) {
  const std::string out = folder + "/read.out";
  const std::vector<std::string> extra{"LD_LIBRARY_PATH=" + build->library};
  const int status = Run({self, "--cached-read-child=" + database, "--reads=" + std::to_string(options.reads)},
                         extra, out);
  const std::string said = ReadFile(out);
  double ns = 0;
  char library[4096] = {};
  if (status != 0 || std::sscanf(said.c_str(), "%lf %4095s", &ns, library) != 2) {
    std::fprintf(stderr, "kv_builds_bench: the cached read of %s failed: %s\n", build->name.c_str(), said.c_str());
    return false;
  }
  const std::string expected = build->library + "/";
  if (std::string(library).rfind(expected, 0) != 0) {
    std::fprintf(stderr, "kv_builds_bench: %s ran with %s, not a library of %s\n", build->name.c_str(), library,
                 build->library.c_str());
    return false;
  }
  build->read_ns.push_back(ns);
  return true;
}

// One import round of `build`: a fresh server and database, the class made, then kv_dts
// timed from its start to its end.
bool ImportRound(const std::string& csv, Build* build, int round) {
  kvtest::LiveServer server(KVS_PROGRAM_PATH, "imp" + std::to_string(round));
  std::string error;
  if (!server.Start("initialize") || !kvtest::MakeRowClass(server.database(), kClass, 0, &error)) {
    std::fprintf(stderr, "kv_builds_bench: no server or class: %s\n%s", error.c_str(), server.Log().c_str());
    return false;
  }
  const std::string out = server.home() + "/kv_dts.out";
  const auto start = std::chrono::steady_clock::now();
  double cpu_seconds = 0;
  const int status = Run({build->kv_dts, "-d", server.database() + "@localhost", "import", csv}, {}, out, &cpu_seconds);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "kv_builds_bench: kv_dts of %s failed:\n%s\n", build->name.c_str(), ReadFile(out).c_str());
    return false;
  }
  build->import_s.push_back(seconds);
  build->import_cpu_s.push_back(cpu_seconds);
  return true;
}

// The builds in the order they run in `round`: each goes first in every other round, so
// that what the first run of a round meets (a colder cache, a busier moment) falls on both.
std::vector<Build*> InTurn(std::vector<Build>& builds, int round) {
  std::vector<Build*> order;
  for (Build& build : builds) order.push_back(&build);
  if (round % 2 == 1) std::reverse(order.begin(), order.end());
  return order;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* child_database) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) { return arg.rfind(name, 0) == 0 ? arg.substr(std::strlen(name)) : ""; };
    if (arg.rfind("--other=", 0) == 0) {
      options->other = value("--other=");
    } else if (arg.rfind("--rounds=", 0) == 0) {
      options->rounds = std::max(1, std::atoi(value("--rounds=").c_str()));
    } else if (arg.rfind("--rows=", 0) == 0) {
      options->rows = std::max(1, std::atoi(value("--rows=").c_str()));
    } else if (arg.rfind("--reads=", 0) == 0) {
      options->reads = std::max(1L, std::atol(value("--reads=").c_str()));
    } else if (arg.rfind("--cached-read-child=", 0) == 0) {
      *child_database = value("--cached-read-child=");
    } else if (arg.rfind("--benchmark", 0) == 0) {
      // scripts/bench hands Google Benchmark's options to every program: none is ours.
    } else {
      std::fprintf(stderr, "usage: kv_builds_bench [--other=<build folder>] [--rounds=n] [--rows=n] [--reads=n]\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string child_database;
  if (!ParseOptions(argc, argv, &options, &child_database)) return 2;
  if (!child_database.empty()) return CachedReadChild(child_database, options.reads);

  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // This build's library, the one this program was linked with.
  Dl_info linked{};
  if (dladdr(reinterpret_cast<void*>(&KvCtx_GetValue), &linked) == 0 || linked.dli_fname == nullptr) {
    std::fprintf(stderr, "kv_builds_bench: the client library cannot be named\n");
    return 1;
  }
  const std::string own_library = std::filesystem::path(linked.dli_fname).parent_path().string();
  std::vector<Build> builds{{"this build", own_library, KV_DTS_PROGRAM_PATH, {}, {}}};
  if (!options.other.empty()) {
    const std::string other = std::filesystem::absolute(options.other).lexically_normal().string();
    builds.push_back({"other build", other + "/corelib/api", other + "/interchange/csv/kv_dts", {}, {}});
    if (!std::filesystem::exists(builds[1].library + "/libkorvane.so") || access(builds[1].kv_dts.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "kv_builds_bench: %s has no corelib/api/libkorvane.so or interchange/csv/kv_dts\n",
                   other.c_str());
      return 2;
    }
  }

  // The cached read: one server, one object.
  kvtest::LiveServer server(KVS_PROGRAM_PATH);
  std::string error;
  if (!server.Start() || !kvtest::MakeRowClass(server.database(), kClass, 1, &error)) {
    std::fprintf(stderr, "kv_builds_bench: no server or data: %s\n%s", error.c_str(), server.Log().c_str());
    return 1;
  }
  for (int round = 0; round < options.rounds; ++round) {
    for (Build* build : InTurn(builds, round)) {
      if (!CachedReadRound(self, server.database(), options, build, server.home())) return 1;
    }
  }
  server.Stop();

  // The import: the same file for every round and build.
  const std::string csv = server.home() + "/" + kClass + ".csv";
  {
    std::ofstream out(csv);
    out << "n,code,x,k\n";
    for (int i = 0; i < options.rows; ++i) out << i << ",C" << i << "," << i * 0.5 << "," << i % 1000 << "\n";
  }
  for (int round = 0; round < options.rounds; ++round) {
    for (Build* build : InTurn(builds, round)) {
      if (!ImportRound(csv, build, round)) return 1;
    }
  }

  std::printf("\nmedians of %d rounds, the builds taking turns to go first\n", options.rounds);
  std::printf("| figure | %s |%s\n|---|---|%s\n", builds[0].name.c_str(),
              builds.size() > 1 ? " other build | this / other |" : "", builds.size() > 1 ? "---|---|" : "");
  auto row = [&](const char* figure, const char* unit, std::vector<double> Build::*values) {
    const double mine = Median(builds[0].*values);
    std::printf("| %s | %.3g %s |", figure, mine, unit);
    if (builds.size() > 1) {
      const double theirs = Median(builds[1].*values);
      std::printf(" %.3g %s | %.3f |", theirs, unit, mine / theirs);
    }
    std::printf("\n");
  };
  row("cached KvCtx_GetValue in a transaction", "ns", &Build::read_ns);
  const std::string import_figure = "kv_dts import of " + std::to_string(options.rows) + " rows";
  row(import_figure.c_str(), "s", &Build::import_s);
  const std::string cpu_figure = "the same, kv_dts's processor time";
  row(cpu_figure.c_str(), "s", &Build::import_cpu_s);
  for (const Build& build : builds) {
    std::printf("%s, each round: reads", build.name.c_str());
    for (double ns : build.read_ns) std::printf(" %.1f", ns);
    std::printf(" ns; imports");
    for (double s : build.import_s) std::printf(" %.2f", s);
    std::printf(" s (kv_dts's processor time");
    for (double s : build.import_cpu_s) std::printf(" %.2f", s);
    std::printf(" s)\n");
  }
  return 0;
}
