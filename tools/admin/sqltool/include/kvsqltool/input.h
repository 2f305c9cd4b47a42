/* Where kv_sql's lines come from: a terminal through the line editor (prompts, history),
 * or a file or pipe with the prompts written to the output. Lines are trimmed as
 * KvSQLReadQuery trims them; a line from a file is read whole whatever its length, and a
 * NUL byte in it is noted (and stands as a blank in the line returned), so that it can
 * neither cut the line short nor end up in a statement. */
#ifndef KVSQLTOOL_INPUT_H
#define KVSQLTOOL_INPUT_H

#include <cstdio>
#include <string>

namespace kvsqltool {

class LineInput {
 public:
  // `prompt`: whether prompts are shown.
  LineInput(std::FILE* in, std::FILE* out, bool prompt);
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // The next line, ending with a newline (a file's last line without one is returned as
  // read); null at the end of input, or when the input cannot be read. Valid until the
  // next call.
  const char* Read(const std::string& prompt);

  // The errno of a read that failed (a directory as input, an I/O error), 0 when none:
  // that input ended without reaching its end.
  int read_error() const { return read_error_; }

  // Whether the line Read returned last held a NUL byte.
  bool held_nul() const { return held_nul_; }

 private:
  const char* ReadFromFile();

  std::FILE* in_;
  std::FILE* out_;
  bool prompt_;
  bool editor_;  // both ends are terminals
  bool held_nul_ = false;
  int read_error_ = 0;
  std::string line_;
};

}  // namespace kvsqltool

#endif
