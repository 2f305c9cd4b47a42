// A mutation fuzzer for the suite's file readers. Each reader has a small program that
// names its seeds and the words of its language and gives one input to the reader; this
// driver bends the seeds (bytes flipped, put in, taken out and repeated, words of the
// language put in, long runs of one character, two inputs spliced) and hands each result
// to the reader in this process, where the sanitizers watch it. Inputs whose outcome the
// reader reports as new join the inputs that later ones are bent from.
//
// A sanitizer report, a crash or an input that takes longer than the time limit ends the
// run with a non-zero exit status; the input is first written to a file whose name the
// run prints, and `--replay <file>` runs it again.
//
//   <program> [--seed N] [--iterations N] [--seconds N] [--replay FILE...] [--verbose]
//
// --iterations 0 runs until --seconds have passed. The same seed makes the same run.
#ifndef KVFUZZ_FILE_FUZZER_H
#define KVFUZZ_FILE_FUZZER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvfuzz {

struct SeedSource {
  std::string path;    // a file or a folder, relative to the source tree
  std::string suffix;  // in a folder, the files whose names end so ("" for every file)
  // The files are C++ tests: their string literals (adjacent ones joined) are the seeds.
  bool literals = false;
};

struct Target {
  const char* name;
  std::vector<SeedSource> seeds;
  // Keeps a seed taken from string literals (null: every one).
  std::function<bool(const std::string&)> keep_literal;
  // Words of the reader's language.
  std::vector<std::string> words;
  // Reads one input; returns a number that tells outcomes apart (a status, a count), so
  // that inputs reaching an outcome not seen before are kept for further bending.
  std::function<uint64_t(const std::string& input)> read;
};

// Runs the fuzzer over `target` by the command line; the program's exit status.
int Main(int argc, char** argv, const Target& target);

// The string literals of a C++ source text, adjacent literals joined, escapes decoded.
std::vector<std::string> StringLiterals(const std::string& source);

}  // namespace kvfuzz

#endif  // KVFUZZ_FILE_FUZZER_H
