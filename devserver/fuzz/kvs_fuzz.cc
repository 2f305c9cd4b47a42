// Mutation fuzzer of the development server: runs a server in this process (so that a
// sanitizer watches it) and sends it remote calls of every operation of the operation
// table, shaped as the table says and then bent: values from a list of troublesome
// ones, counts that disagree with their blocks, blocks of the wrong size, handles and
// transactions from earlier answers, then, for some, bytes flipped, cut off or added.
// The handshake and the surface call are bent as well. Sessions run as users of every
// privilege, so both the refusals and the operations are reached.
//
// After every call the server must have answered or closed the connection, and at
// regular points a fresh client must still be served. Any failure of that, and any
// sanitizer report, ends the run with a non-zero exit status.
//
//   kvs_fuzz [--seed N] [--iterations N] [--seconds N] [--foreign] [--verbose]
//
// --iterations 0 runs until --seconds have passed. The same seed makes the same run
// (for as far as the server's answers are the same).
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvrpc/callbuf.h"
#include "kvrpc/keydsc.h"
#include "fuzz_options.h"
#include "kvrpc/optable.h"
#include "rpc_client.h"
#include "server.h"
#include "server_settings.h"

namespace {

using kvtest::Bytes;
using kvtest::Call;
using kvtest::Outcome;
using kvtest::RawRpcClient;

constexpr const char* kDatabase = "FUZZ";
// A reply slower than this is a server that hangs.
constexpr int kReplyTimeoutMs = 120000;
// Every this many calls a fresh client must be served.
constexpr int kProbeEvery = 64;

struct Options : kvtest::FuzzRunOptions {
  Options() { iterations = 2000; }
  bool foreign = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  return kvtest::ParseFuzzOptions(argc, argv, options, [&](const std::string& arg, const auto&) {
    if (arg != "--foreign") return false;
    options->foreign = true;
    return true;
  });
}

// A private installation: settings store, configuration, log and data folders.
class Installation {
 public:
  Installation() {
    char pattern[] = "/tmp/kvs-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    home_ = pattern;
    for (const char* sub : {"config", "log", "data"}) std::filesystem::create_directory(home_ + "/" + sub);
    std::ofstream(home_ + "/registry").close();
    std::ofstream(home_ + "/config/" + kDatabase + ".cfg")
        << "NAME: " << kDatabase << "\nPAGESIZ: 8\nSECURITY: 1\nPATH: " << home_ << "/data/" << kDatabase
        << ".dat 4M\n";
    setenv("KORVANE_REGISTRY", (home_ + "/registry").c_str(), 1);
    setenv("KORVANE_HOME", home_.c_str(), 1);
    setenv("KORVANE_CFG", (home_ + "/config").c_str(), 1);
    setenv("KORVANE_LOG", (home_ + "/log").c_str(), 1);
    for (const char* name : {"KORVANE_PORTMON_ADDR", "KVS_LISTEN_ADDR", "KVS_LOOKUP_PORT", "KVS_FOREIGN_BYTE_ORDER",
                             "KVS_ADMIN_USER", "KVS_ADMIN_PASSWORD_HASH", "KVS_MAX_SESSIONS_PER_PEER",
                             "KVS_IDLE_TIMEOUT"}) {
      unsetenv(name);
    }
  }
  ~Installation() {
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  bool ok() const { return !home_.empty(); }
  std::string log() const { return home_ + "/log/" + kDatabase + ".log"; }

 private:
  std::string home_;
};

struct User {
  const char* name;
  uint32_t privilege;
  const char* password;
};
constexpr User kUsers[] = {{"reader", 0, "rpass"}, {"writer", 1, "wpass"}, {"admin", 2, "apass"}};

class Fuzzer {
 public:
  Fuzzer(kvs::Server* server, const Options& options) : server_(server), options_(options), random_(options.seed) {}

  // Runs the calls; false at the first sign of a server that no longer serves.
  bool Run() {
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; options_.iterations == 0 || i < options_.iterations; ++i) {
      if (options_.seconds != 0 &&
          std::chrono::steady_clock::now() - start > std::chrono::seconds(options_.seconds)) {
        break;
      }
      if (!OneCall()) return Fail("no answer and no close after a call", i);
      if ((i + 1) % kProbeEvery == 0 && !Probe()) return Fail("a fresh client is not served", i);
      ++calls_;
    }
    return Probe() || Fail("a fresh client is not served at the end", calls_);
  }

  void Report() const {
    std::printf("kvs_fuzz: seed %llu, %llu calls, %llu answered, %llu refused by call status, %llu closed, "
                "%llu sessions\n",
                static_cast<unsigned long long>(options_.seed), static_cast<unsigned long long>(calls_),
                static_cast<unsigned long long>(answered_), static_cast<unsigned long long>(refused_),
                static_cast<unsigned long long>(closed_), static_cast<unsigned long long>(sessions_));
    if (!options_.verbose) return;
    for (const auto& [status, count] : statuses_) {
      std::printf("  call status %08X: %llu\n", status, static_cast<unsigned long long>(count));
    }
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool Chance(uint32_t percent) { return Pick(100) < percent; }

  bool Fail(const char* what, uint64_t at) {
    std::fprintf(stderr, "kvs_fuzz: seed %llu, call %llu: %s\n", static_cast<unsigned long long>(options_.seed),
                 static_cast<unsigned long long>(at), what);
    return false;
  }

  // A value that makes handlers think: boundaries, counts, and identifiers and
  // handles this session was given.
  uint32_t Troublesome() {
    static const uint32_t kValues[] = {0,          1,          2,          3,          4,          7,
                                       8,          16,         255,        256,        4096,       65535,
                                       65536,      0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 30000000};
    switch (Pick(4)) {
      case 0:
        return kValues[Pick(sizeof kValues / sizeof kValues[0])];
      case 1:
        return known_.empty() ? Pick(64) : known_[Pick(static_cast<uint32_t>(known_.size()))];
      case 2:
        return Pick(17);
      default:
        return static_cast<uint32_t>(random_());
    }
  }

  Bytes RandomBytes(size_t count) {
    Bytes out(count);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random_());
    return out;
  }

  // A key descriptor: a valid one of one or two integer or text segments, or noise.
  Bytes Descriptor() {
    if (Chance(20)) return RandomBytes(Chance(80) ? sizeof(kvs_key_dsc) : Pick(64));
    kvs_key_dsc dsc;
    const int variable = Chance(40);
    const int types[] = {variable ? KVS_KEY_STRING : KVS_KEY_INT32, KVS_KEY_INT32};
    const int sizes[] = {variable ? -1 : 4, 4};
    const int ascending[] = {1, static_cast<int>(Pick(2))};
    const int segments = variable ? 1 : 1 + static_cast<int>(Pick(2));
    kvs_index_key_dsc_init_v(&dsc, segments, types, nullptr, sizes, ascending);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&dsc);
    return Bytes(p, p + sizeof dsc);
  }

  // Shapes every argument of `call` from its row, bent at random.
  void Shape(Call* call) {
    const kvrpc::OpSpec& spec = kvrpc::Op(call->id());
    for (uint32_t i = 0; i < spec.arg_count; ++i) {
      const kvrpc::ArgSpec& row = spec.args[i];
      if (row.mechanism == RPC_MECH_VALUE) {
        call->Value(i, Troublesome());
        continue;
      }
      if (row.direction == RPC_ARG_OUT) {
        // Fixed outputs mostly keep their size; other rooms vary.
        if (row.size_rule == kvrpc::SizeRule::kFixed ? Chance(5) : Chance(70)) {
          call->Room(i, Chance(50) ? Call::kDefaultRoom : Pick(2048));
        }
        continue;
      }
      switch (row.size_rule) {
        case kvrpc::SizeRule::kFixed:
          if (row.code == kvrpc::ArgCode::kIdsc) {
            call->Block(i, Descriptor());
          } else if (row.direction == RPC_ARG_INOUT && Chance(60)) {
            call->Words(i, {Chance(50) ? Pick(64) : Troublesome()});
          } else {
            call->Block(i, Chance(95) ? RandomBytes(row.size) : RandomBytes(Pick(2 * row.size + 1)));
          }
          break;
        case kvrpc::SizeRule::kTimesArg: {
          // A block as long as its count says, mostly; the count is set to match.
          const uint32_t units = Pick(9);
          Bytes block = RandomBytes(size_t{units} * row.size);
          if (row.conversion == kvrpc::Conversion::kKeyEntries && Chance(70)) {
            block = KeyEntries(units);
          }
          if (row.size_arg >= 1 && row.size_arg <= spec.arg_count && Chance(80)) {
            const uint32_t count_index = row.size_arg - 1u;
            if (spec.args[count_index].mechanism == RPC_MECH_VALUE) {
              call->Value(count_index, Chance(85) ? static_cast<uint32_t>(block.size() / std::max<uint16_t>(row.size, 1))
                                                  : Troublesome());
            }
          }
          call->Block(i, std::move(block));
          break;
        }
        case kvrpc::SizeRule::kEntryLength:
          call->Block(i, Concat(Descriptor(), RandomBytes(Pick(300))));
          break;
        default:
          call->Block(i, RandomBytes(Pick(256)));
          break;
      }
    }
    // Waits stay short, so that a run spends its time on calls.
    if (call->id() == kvrpc::kOp_kvs_event_wait) call->Value(0, Pick(20));
    // Most calls name the session's own transaction, so that handlers get past it.
    if (!transactions_.empty() && spec.arg_count > 0 && spec.args[0].mechanism == RPC_MECH_VALUE && Chance(60)) {
      call->Value(0, transactions_[Pick(static_cast<uint32_t>(transactions_.size()))]);
    }
  }

  Bytes KeyEntries(uint32_t count) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t length = static_cast<uint16_t>(Chance(80) ? Pick(12) : Pick(400));
      out.push_back(static_cast<uint8_t>(length));
      out.push_back(static_cast<uint8_t>(length >> 8));
      const Bytes key = RandomBytes(length);
      out.insert(out.end(), key.begin(), key.end());
    }
    return out;
  }

  static Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Bends the bytes of a request: flips, a cut, an addition or a changed word.
  void Mutate(Bytes* request) {
    if (request->empty()) return;
    switch (Pick(4)) {
      case 0:
        for (uint32_t n = 1 + Pick(8); n > 0; --n) (*request)[Pick(static_cast<uint32_t>(request->size()))] ^= 1u << Pick(8);
        break;
      case 1:
        request->resize(Pick(static_cast<uint32_t>(request->size())));
        break;
      case 2: {
        const Bytes more = RandomBytes(1 + Pick(64));
        request->insert(request->end(), more.begin(), more.end());
        break;
      }
      default: {
        const uint32_t at = Pick(static_cast<uint32_t>(request->size())) & ~3u;
        const uint32_t word = Troublesome();
        for (uint32_t b = 0; b < 4 && at + b < request->size(); ++b) (*request)[at + b] = static_cast<uint8_t>(word >> (8 * b));
        break;
      }
    }
  }

  // A new session as a user of any privilege; its handshake and surface call are
  // sometimes bent too. False when the server is not there at all.
  bool OpenSession() {
    client_ = std::make_unique<RawRpcClient>(server_->lookup_port());
    transactions_.clear();
    known_.clear();
    ++sessions_;
    if (!client_->connected()) return false;
    if (Chance(3)) {  // a lookup that is not one
      Bytes junk = RandomBytes(Pick(48));
      client_->Send(junk);
      return true;
    }
    if (client_->Lookup(kDatabase) != 10) return true;
    const User& user = kUsers[Pick(3)];
    static const uint32_t kPortSizes[] = {0, 0, 65536, 256, 300, 1u << 20, 0xFFFFFFFFu, 65064};
    const uint32_t port_size = kPortSizes[Pick(sizeof kPortSizes / sizeof kPortSizes[0])];
    const std::string hash = Chance(95) ? kvtest::PasswordHash(user.password) : "garbage";
    if (!client_->Hello(user.name, hash, port_size)) return true;
    static const char* const kSurfaces[] = {"kvsoos", "kvsoos", "kvsoos", "kvsoper", "kvsadmin",
                                            "kvsmon", "kvsoos", "kvsoos", "kvsbase",  "nosuch"};
    client_->Surface(kSurfaces[Pick(sizeof kSurfaces / sizeof kSurfaces[0])]);
    if (user.privilege >= 1 && Chance(80)) {
      Call start(kvrpc::kOp_kvs_tran_start);
      if (client_->Run(start).result == 1) transactions_.push_back(start.Word(1));
    }
    return true;
  }

  // One call; false when the server neither answered nor closed.
  bool OneCall() {
    if (client_ == nullptr || !client_->connected()) {
      if (!OpenSession()) return false;
    }
    Call call(static_cast<kvrpc::OpId>(Pick(kvrpc::kOpCount)));
    Shape(&call);
    const bool by_number = Chance(30);
    Bytes request = RawRpcClient::RequestBytes(call, by_number, static_cast<uint32_t>(call.id()) + 1);
    if (Chance(25)) Mutate(&request);
    if (!client_->SendPacket(request)) {
      client_.reset();
      ++closed_;
      return true;
    }
    Bytes reply;
    if (client_->ReceivePacket(&reply, kReplyTimeoutMs)) {
      ++answered_;
      Remember(reply);
      return true;
    }
    // No reply: the server must have closed the connection (it may still be reading
    // what was cut short, so the client gives up its side first).
    shutdown(client_->fd(), SHUT_WR);
    const bool closed = client_->ClosedByServer(kReplyTimeoutMs);
    client_.reset();
    ++closed_;
    return closed;
  }

  // Counts a reply that carries a call status, and keeps some of its words as values
  // for later calls (identifiers and handles among them). The reply opens with the
  // in-out marker (reversed from a server of the other order), holds the trailer's
  // length at 4 and, that far in, the reply header's call status.
  void Remember(const Bytes& reply) {
    uint32_t marker = 0;
    uint32_t trailer = 0;
    uint32_t call_status = 0;
    if (reply.size() >= 8) {
      std::memcpy(&marker, reply.data(), 4);
      std::memcpy(&trailer, reply.data() + 4, 4);
    }
    const bool reversed = marker == __builtin_bswap32(RPC_BUF_INOUT_ID);
    if (reversed) trailer = __builtin_bswap32(trailer);
    if (uint64_t{trailer} + 4 <= reply.size()) std::memcpy(&call_status, reply.data() + trailer, 4);
    if (reversed) call_status = __builtin_bswap32(call_status);
    if (call_status != 0) ++refused_;
    if (call_status != 0) ++statuses_[call_status];
    for (size_t at = 0; at + 4 <= reply.size() && known_.size() < 256; at += 4) {
      uint32_t word;
      std::memcpy(&word, reply.data() + at, 4);
      if (word != 0 && word < 1000000 && Chance(10)) known_.push_back(word);
    }
  }

  // A fresh administrator's client must be served.
  bool Probe() {
    RawRpcClient probe(server_->lookup_port());
    if (probe.Lookup(kDatabase) != 10 || !probe.Hello("admin", kvtest::PasswordHash("apass"), 0)) return false;
    if (probe.Surface("kvsoos").result != 1) return false;
    Call time(kvrpc::kOp_kvs_time);
    return probe.Run(time).result == 1;
  }

  kvs::Server* server_;
  const Options options_;
  std::mt19937_64 random_;
  std::unique_ptr<RawRpcClient> client_;
  std::vector<uint32_t> transactions_;
  std::vector<uint32_t> known_;
  uint64_t calls_ = 0, answered_ = 0, refused_ = 0, closed_ = 0, sessions_ = 0;
  std::map<uint32_t, uint64_t> statuses_;  // call statuses of the answers
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs("Usage: kvs_fuzz [--seed N] [--iterations N] [--seconds N] [--foreign] [--verbose]\n", stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  Installation installation;
  if (!installation.ok()) return 2;
  setenv("KVS_ADMIN_USER", "admin", 1);
  setenv("KVS_ADMIN_PASSWORD_HASH", kvtest::PasswordHash("apass").c_str(), 1);

  kvs::ServerSettings settings;
  std::string problem;
  if (!KV_STS_SUCCESS(kvs::LoadServerSettings(kDatabase, "initialize", &settings, &problem))) {
    std::fprintf(stderr, "kvs_fuzz: %s\n", problem.c_str());
    return 2;
  }
  settings.answer_lookups = true;
  settings.lookup_port = 0;
  settings.register_with_portmon = false;
  settings.foreign_byte_order = options.foreign;
  kvs::Server server(std::move(settings));
  if (!KV_STS_SUCCESS(server.Start(&problem))) {
    std::fprintf(stderr, "kvs_fuzz: %s\n", problem.c_str());
    return 2;
  }
  for (const User& user : kUsers) {
    if (user.privilege < 2) server.users().Add(user.name, user.privilege, kvtest::PasswordHash(user.password));
  }
  Fuzzer fuzzer(&server, options);
  const bool served = fuzzer.Run();
  fuzzer.Report();
  server.Stop();
  return served ? 0 : 1;
}
