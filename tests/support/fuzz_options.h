// The command line the suite's fuzzers share: --seed N, --iterations N (0: until the
// time is up), --seconds N (0: no time bound) and --verbose, with options of a fuzzer's
// own handed to it.
#ifndef KVTEST_FUZZ_OPTIONS_H
#define KVTEST_FUZZ_OPTIONS_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace kvtest {

struct FuzzRunOptions {
  uint64_t seed = 1;
  uint64_t iterations = 0;
  uint64_t seconds = 0;
  bool verbose = false;
};

// Reads argv into *options. `own(arg, next)` is asked about any other argument: true when
// it takes it; `next()` gives the argument after it (null when there is none). False for
// an argument nobody takes or a number that does not read.
inline bool ParseFuzzOptions(int argc, char** argv, FuzzRunOptions* options,
                             const std::function<bool(const std::string& arg, const std::function<const char*()>& next)>&
                                 own) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::function<const char*()> next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](uint64_t* out) {
      const char* text = next();
      if (text == nullptr) return false;
      char* end = nullptr;
      *out = std::strtoull(text, &end, 10);
      return *text != '\0' && *end == '\0';
    };
    if (arg == "--seed") {
      if (!number(&options->seed)) return false;
    } else if (arg == "--iterations") {
      if (!number(&options->iterations)) return false;
    } else if (arg == "--seconds") {
      if (!number(&options->seconds)) return false;
    } else if (arg == "--verbose") {
      options->verbose = true;
    } else if (!own || !own(arg, next)) {
      return false;
    }
  }
  return true;
}

}  // namespace kvtest

#endif  // KVTEST_FUZZ_OPTIONS_H
