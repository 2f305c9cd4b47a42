// The file readers' mutation fuzzer: seeds, bending, the run loop and what a fault leaves.
#include "file_fuzzer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "fuzz_options.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
// Decides how WatchFaults learns of a crash: through the sanitizer's death callback when this is
// defined, otherwise through signal handlers of its own.
#define KVFUZZ_HAVE_DEATH_CALLBACK 1
#endif

namespace kvfuzz {

namespace file_fuzzer {

// Longest input handed to a reader.
constexpr size_t kMaxInput = 2 << 20;
// Most inputs kept for bending.
constexpr size_t kMaxKept = 4096;
// An input that takes longer than this is a reader that hangs.
constexpr unsigned kInputSeconds = 30;

// The constructor sets a default of 1000 iterations; Main takes 0 as no limit on the count.
struct Options : kvtest::FuzzRunOptions {
  Options() { iterations = 1000; }
  std::vector<std::string> replay;
};

// The callback accepts only --replay followed by a file name, and may do so repeatedly; the files
// are replayed in the order given.
bool ParseOptions(int argc, char** argv, Options* options) {
  return kvtest::ParseFuzzOptions(argc, argv, options, [&](const std::string& arg, const auto& next) {
    if (arg != "--replay") return false;
    const char* file = next();
    if (file == nullptr) return false;
    options->replay.push_back(file);
    return true;
  });
}

// ---- What a fault leaves ----------------------------------------------------------------
// The input being read and the file it is written to when the reader fails; only what a
// signal handler may touch.

const char* g_current = nullptr;
// Meaningful only while g_current is set. Both describe bytes owned by the string passed to
// ReadWatched, not a copy.
size_t g_current_size = 0;
// A fixed array filled in advance, because a signal handler must not allocate memory to build a
// path.
char g_fault_path[4096] = "";
int g_report_fd = 2;  // the error stream as the program got it

// Runs inside signal handlers and the sanitizer's death callback, when the heap or stdio may be
// broken or locked, so it keeps to plain open, write and close.
void WriteCurrent() {
  // A fault outside ReadWatched, such as one while seeds are loaded, has no input to save.
  if (g_current == nullptr || g_fault_path[0] == '\0') return;
  const int fd = open(g_fault_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < g_current_size) {
    // A write may take only part of the bytes, so the loop continues after those already taken.
    const ssize_t n = write(fd, g_current + done, g_current_size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  static const char kNote[] = "\nfuzz: the faulting input is in ";
  (void)!write(g_report_fd, kNote, sizeof kNote - 1);
  (void)!write(g_report_fd, g_fault_path, strlen(g_fault_path));
  (void)!write(g_report_fd, "\n", 1);
}

// The signal stays blocked while its handler runs, so the raised one is delivered on return. The
// process then ends by the original signal, and its parent sees that in the wait status.
void OnFatalSignal(int signal_number) {
  WriteCurrent();
  raise(signal_number);  // the handler is reset: the default action ends the process
}

void OnTimeout(int) {
  static const char kNote[] = "\nfuzz: an input took longer than the time limit\n";
  (void)!write(g_report_fd, kNote, sizeof kNote - 1);
  WriteCurrent();
  // Ends at once, without exit handlers or stream flushing, which could deadlock on a lock the
  // interrupted reader holds. Status 3 differs from the 2 of a usage error.
  _exit(3);
}

// Readers print their own diagnostics on the error stream, which would bury a fault's
// report: unless `quiet` is false, they go to /dev/null, and the sanitizers' reports and
// the fuzzer's own notes to the stream the program was given.
void WatchFaults(const std::string& path, bool quiet) {
  std::snprintf(g_fault_path, sizeof g_fault_path, "%s", path.c_str());
  if (quiet) {
    // Text still buffered must reach the original stream before descriptor 2 is pointed elsewhere.
    std::fflush(stderr);
    g_report_fd = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (g_report_fd >= 0 && null >= 0) {
      dup2(null, 2);
    } else {
      // If either descriptor could not be had, the error stream stays as it was and the notes go
      // there too.
      g_report_fd = 2;
    }
    // Descriptor 2 now refers to /dev/null by itself, so the extra one is not needed.
    if (null >= 0) close(null);
  }
#ifdef KVFUZZ_HAVE_DEATH_CALLBACK
  // The sanitizers catch the fatal signals (a stack overflow too, on a stack of their
  // own), report, and then call back.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(g_report_fd)));
  __sanitizer_set_death_callback(WriteCurrent);
#else
  // The handler runs on a stack of its own, so that a stack overflow reaches it too.
  static char alternate[64 << 10];
  // The memory is static because the kernel uses it long after this function has returned.
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  // SA_ONSTACK selects the alternate stack. SA_RESETHAND restores the default action on entry, so
  // the same signal raised again ends the process instead of entering the handler again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal_number : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) sigaction(signal_number, &action, nullptr);
#endif
  // Needed in both builds, since a reader that hangs raises no fatal signal; the alarm set in
  // ReadWatched does.
  signal(SIGALRM, OnTimeout);
}

// Publishes the input to the handlers, then starts the clock; on return it stops the clock before
// withdrawing the input. The string must stay alive and unchanged for the whole call. The state is
// global, so only one input can be watched at a time.
uint64_t ReadWatched(const Target& target, const std::string& input) {
  g_current = input.data();
  g_current_size = input.size();
  alarm(kInputSeconds);
  const uint64_t outcome = target.read(input);
  alarm(0);
  g_current = nullptr;
  return outcome;
}

// ---- Seeds --------------------------------------------------------------------------------

std::string SourceTree() {
  // The environment wins over the path built in, and the current directory is the last resort.
  if (const char* from_environment = std::getenv("KORVANE_TEST_SOURCE")) return from_environment;
#ifdef KV_SOURCE_DIR
  return KV_SOURCE_DIR;
#else
  return ".";
#endif
}

// Reads in binary so that every byte arrives unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gathers the paths first, in the order of the target's sources, then reads them. Directories are
// not searched recursively, and a path that is neither directory nor regular file adds nothing.
std::vector<std::string> LoadSeeds(const Target& target) {
  namespace fs = std::filesystem;
  const fs::path top = SourceTree();
  std::vector<fs::path> files;
  // Runs parallel to files: entry i tells whether file i is source code to be mined for string
  // literals or is itself one seed.
  std::vector<bool> literal_files;
  for (const SeedSource& source : target.seeds) {
    const fs::path path = top / source.path;
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(path, error)) {
        const std::string name = entry.path().filename().string();
        // The length test must come first: for a name shorter than the suffix, the subtraction in
        // compare would wrap around and compare would throw.
        if (!entry.is_regular_file() || name.size() < source.suffix.size() ||
            name.compare(name.size() - source.suffix.size(), source.suffix.size(), source.suffix) != 0) {
          continue;
        }
        found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());  // the same seeds in the same order each run
      for (const fs::path& file : found) {
        files.push_back(file);
        literal_files.push_back(source.literals);
      }
    } else if (fs::is_regular_file(path, error)) {
      files.push_back(path);
      literal_files.push_back(source.literals);
    }
  }
  std::vector<std::string> seeds;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string text = ReadWhole(files[i]);
    if (!literal_files[i]) {
      seeds.push_back(text);
      continue;
    }
    for (std::string& literal : StringLiterals(text)) {
      if (!target.keep_literal || target.keep_literal(literal)) seeds.push_back(std::move(literal));
    }
  }
  // Main draws from the kept inputs by index, so there must be at least one; an empty input
  // serves.
  if (seeds.empty()) seeds.emplace_back();
  return seeds;
}

// ---- Bending ------------------------------------------------------------------------------

class Mutator {
 public:
  // The words are held by reference, so the target must outlive the mutator. All choices come from
  // this one generator, which lets a seed repeat a run over the same files and options, time limit
  // aside.
  Mutator(uint64_t seed, const std::vector<std::string>& words) : random_(seed), words_(words) {}

  // A bound of 0 gives 0, since bound - 1 would wrap to the largest size. That 0 is no valid index
  // into something empty, so callers test for emptiness first.
  size_t Below(size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }
  bool OneIn(size_t n) { return Below(n) == 0; }

  // Applies one to four steps to a copy of the base. The length limit is enforced only at the end,
  // so a step may see an input longer than kMaxInput.
  std::string Bend(const std::string& base, const std::string& other) {
    std::string input = base;
    const size_t steps = 1 + Below(4);
    for (size_t i = 0; i < steps; ++i) Step(&input, other);
    if (input.size() > kMaxInput) input.resize(kMaxInput);
    return input;
  }

 private:
  char Interesting() {
    static const char kBytes[] = {'\0', '\n', '\r', '\t', ' ', '<', '>', '/', '&', ';', '"', '\'', '{', '}', ',',
                                  '(', ')', '#', '?', '!', '-', '.', ':', '\\', '0', '9', 'A', 'z',
                                  static_cast<char>(0x80), static_cast<char>(0xFF)};
    return kBytes[Below(sizeof kBytes)];
  }

  // A length around the edges of the buffers readers keep.
  size_t RunLength() {
    static const size_t kLengths[] = {2, 31, 32, 33, 255, 256, 999, 1000, 1001, 1024, 1288, 4096,
                                      8191, 8192, 8193, 65536, 262143, 262145, 1 << 20};
    const size_t length = kLengths[Below(sizeof kLengths / sizeof kLengths[0])];
    // The longest runs are rare: each costs its reader a full pass.
    return length > 65536 && !OneIn(8) ? 1000 + Below(64) : length;
  }

  void Step(std::string* input, const std::string& other) {
    // May equal the size, so insertions can also append; the string calls below accept that
    // position and would throw beyond it.
    const size_t at = Below(input->size() + 1);
    switch (Below(11)) {
      case 0:
        if (!input->empty()) (*input)[Below(input->size())] ^= static_cast<char>(1u << Below(8));
        break;
      case 1:
        if (!input->empty()) (*input)[Below(input->size())] = Interesting();
        break;
      case 2: {
        std::string bytes;
        for (size_t n = 1 + Below(8); n > 0; --n) bytes += OneIn(2) ? Interesting() : static_cast<char>(Below(256));
        input->insert(at, bytes);
        break;
      }
      case 3:
        // Removes at most a quarter: 1 to 25 bytes of a 100-byte input, fewer when the end comes
        // first.
        if (!input->empty()) input->erase(at, 1 + Below(std::max<size_t>(1, input->size() / 4)));
        break;
      case 4:
        if (!words_.empty()) input->insert(at, words_[Below(words_.size())]);
        break;
      case 5:
        if (!words_.empty() && !input->empty()) {
          input->replace(Below(input->size()), 1 + Below(8), words_[Below(words_.size())]);
        }
        break;
      case 6:
        if (!input->empty()) {
          const size_t begin = Below(input->size());
          const std::string chunk = input->substr(begin, 1 + Below(std::min<size_t>(64, input->size() - begin)));
          std::string repeated;
          // Makes 2 to 65 copies of a chunk of at most 64 bytes, which can turn one opening tag or
          // bracket into deep nesting.
          for (size_t n = 2 + Below(64); n > 0 && repeated.size() < kMaxInput; --n) repeated += chunk;
          input->insert(begin, repeated);
        }
        break;
      case 7: {
        // The bound 10 is the number of characters in the literal, leaving out its terminating
        // zero.
        const char c = OneIn(2) ? "Aa0 <\"{'x-"[Below(10)] : static_cast<char>(Below(256));
        input->insert(at, std::string(RunLength(), c));
        break;
      }
      // Splices the start of this input to a tail of the other, either of which may be empty.
      case 8:
        *input = input->substr(0, at) + other.substr(Below(other.size() + 1));
        break;
      case 9:
        input->resize(at);
        break;
      default:
        if (!other.empty()) {
          const size_t begin = Below(other.size());
          input->insert(at, other.substr(begin, 1 + Below(std::min<size_t>(256, other.size() - begin))));
        }
        break;
    }
  }

  std::mt19937_64 random_;
  const std::vector<std::string>& words_;
};

// A fault or timeout ends the process inside ReadWatched, so reaching the message shows that the
// file was read through.
int Replay(const Target& target, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const std::string input = ReadWhole(file);
    ReadWatched(target, input);
    std::printf("fuzz %s: %s read without a fault\n", target.name, file.c_str());
  }
  return 0;
}

}  // namespace file_fuzzer

// A small scanner of C++ source. Literals separated only by blanks or comments are joined, as the
// compiler does: "a" "b", "c" gives ab and c.
std::vector<std::string> StringLiterals(const std::string& source) {
  std::vector<std::string> literals;
  std::string current;
  bool joining = false;  // a literal ended and only blanks and comments followed so far
  size_t i = 0;
  const size_t n = source.size();
  auto finish = [&] {
    // The flag, not the text, tells whether a literal is pending, so an empty literal is still
    // recorded.
    if (joining) literals.push_back(current);
    current.clear();
    joining = false;
  };
  while (i < n) {
    const char c = source[i];
    if (c == '/' && i + 1 < n && source[i + 1] == '/') {
      while (i < n && source[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
      const size_t end = source.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '\'') {
      // Character literals are skipped whole, because the quote in '"' would otherwise open a
      // string.
      finish();
      for (++i; i < n && source[i] != '\''; ++i) {
        if (source[i] == '\\') ++i;
      }
      ++i;
    } else if (c == 'R' && i + 1 < n && source[i + 1] == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
      const size_t open = source.find('(', i + 2);
      if (open == std::string::npos) break;
      // The closing mark repeats the delimiter: for R"x(a)x" it is )x" and the text is a. Escapes
      // are not decoded in raw strings.
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const size_t end = source.find(close, open + 1);
      if (end == std::string::npos) break;
      current += source.substr(open + 1, end - open - 1);
      joining = true;
      i = end + close.size();
    } else if (c == '"') {
      for (++i; i < n && source[i] != '"'; ++i) {
        if (source[i] != '\\' || i + 1 >= n) {
          current += source[i];
          continue;
        }
        const char e = source[++i];
        switch (e) {
          case 'n': current += '\n'; break;
          case 't': current += '\t'; break;
          case 'r': current += '\r'; break;
          case 'a': current += '\a'; break;
          case 'b': current += '\b'; break;
          case 'f': current += '\f'; break;
          case 'v': current += '\v'; break;
          case 'x': {
            int value = 0;
            while (i + 1 < n && std::isxdigit(static_cast<unsigned char>(source[i + 1]))) {
              const char h = source[++i];
              // Setting bit 0x20 folds capitals to small letters, so \x1F gives 1 * 16 + 15 = 31.
              value = value * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            current += static_cast<char>(value);
            break;
          }
          default:
            if (e >= '0' && e <= '7') {
              int value = e - '0';
              // At most three octal digits belong to one escape: \101 gives 1, then 8, then 65,
              // the letter A.
              for (int digits = 1; digits < 3 && i + 1 < n && source[i + 1] >= '0' && source[i + 1] <= '7'; ++digits) {
                value = value * 8 + (source[++i] - '0');
              }
              current += static_cast<char>(value);
            } else {
              current += e;
            }
            break;
        }
      }
      ++i;
      joining = true;
    } else {
      finish();
      ++i;
    }
  }
  // Records a literal still pending when the source ends or the scan breaks off.
  finish();
  return literals;
}

// Reads every seed once, then bends kept inputs and keeps each result whose outcome is new, so
// later inputs build on those that reached new behaviour. Returns 2 on bad options and 0 on
// completion; faults and timeouts end the process elsewhere.
int Main(int argc, char** argv, const Target& target) {
  using namespace file_fuzzer;
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s [--seed N] [--iterations N] [--seconds N] [--replay FILE]... [--verbose]\n",
                 argv[0]);
    return 2;
  }
  // Settings come from an empty store unless the caller names one.
  setenv("KORVANE_REGISTRY", "/dev/null", 0);
  const char* out_dir = std::getenv("KV_FUZZ_OUT");
  // Must come before the first read. With seed 7, target csv and no KV_FUZZ_OUT, the file is
  // ./fuzz-csv-7.input.
  WatchFaults(std::string(out_dir != nullptr ? out_dir : ".") + "/fuzz-" + target.name + "-" +
              std::to_string(options.seed) + ".input",
              !options.verbose);
  if (!options.replay.empty()) return Replay(target, options.replay);

  std::vector<std::string> kept = LoadSeeds(target);
  // Taken before the list grows: entries below this index are seeds, those from it on are bent
  // inputs.
  const size_t seeds = kept.size();
  std::map<uint64_t, uint64_t> outcomes;
  // Every seed is read once as it is.
  for (const std::string& seed : kept) ++outcomes[ReadWatched(target, seed)];

  Mutator mutator(options.seed, target.words);
  const auto start = std::chrono::steady_clock::now();
  uint64_t inputs = 0;
  for (; options.iterations == 0 || inputs < options.iterations; ++inputs) {
    // The clock is looked at only before every sixteenth input. With both limits 0, the loop runs
    // until a fault or an outside stop.
    if (options.seconds != 0 && (inputs & 15) == 0 &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(options.seconds)) {
      break;
    }
    // These references are good only until kept changes below, as push_back may move its elements.
    // Bend returns a separate string, so nothing needs them afterwards.
    const std::string& base = kept[mutator.Below(kept.size())];
    const std::string& other = kept[mutator.Below(kept.size())];
    std::string input = mutator.Bend(base, other);
    const uint64_t outcome = ReadWatched(target, input);
    if (outcomes[outcome]++ != 0) continue;
    if (options.verbose) std::fprintf(stderr, "fuzz %s: new outcome %llx after %llu inputs\n", target.name,
                                      static_cast<unsigned long long>(outcome), static_cast<unsigned long long>(inputs));
    if (kept.size() < kMaxKept) {
      kept.push_back(std::move(input));
    } else {
      // The seeds stay; a kept input gives way.
      const size_t first = std::min(seeds, kept.size() - 1);
      kept[first + mutator.Below(kept.size() - first)] = std::move(input);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz %s: %llu inputs in %.0f s from %zu seeds, %zu outcomes, no fault\n", target.name,
              static_cast<unsigned long long>(inputs), seconds, seeds, outcomes.size());
  return 0;
}

}  // namespace kvfuzz
