/* Where kv_sql's lines come from: a terminal through the line editor (prompts, history,
 * lines trimmed as KvSQLReadQuery trims them), or a file or pipe through KvSQLReadQuery
 * with the prompts written to the output. */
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

  // The next line, ending with a newline; null at the end of input. Valid until the next
  // call.
  const char* Read(const std::string& prompt);

 private:
  std::FILE* in_;
  std::FILE* out_;
  bool prompt_;
  bool editor_;  // both ends are terminals
  std::string line_;
};

}  // namespace kvsqltool

#endif
