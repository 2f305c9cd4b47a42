// The command line of kv_xml: its options read left to right into the run parameters,
// the checks made after reading, and the usage text.
#ifndef KVXML_COMMANDLINE_H
#define KVXML_COMMANDLINE_H

#include <cstdio>
#include <string>

#include "kvxml/runs.h"

namespace kvxml {

// Most identifiers one -oid list holds.
inline constexpr size_t kMaxCommandOids = 1024;

struct CommandLine {
  XMLRunParameters run;
  bool has_database = false;
  bool has_file = false;    // a file name was given (last argument)
  bool input = false;       // -in: the document comes from standard input
  bool output = false;      // -out, or -xml -out: the document goes to standard output
  bool export_mode = false; // -xml
  bool dtd = false;         // -dtd
  bool verbose = false;     // -v
};

// Reads the arguments after the program's name. False on an argument error: an unknown
// argument, a missing value after -d, -u, -xml or -commit (or one beginning with '-'), a
// -commit of 0, more identifiers than an -oid list holds, or a file name that is not the
// last argument. `local_host` is the host when -d names none.
bool ReadCommandLine(int argc, const char* const* argv, const std::string& local_host, CommandLine* out);

// What the checks after reading decide.
enum class CommandCheck {
  kRun,             // run the import, export or check
  kUsage,           // print the usage text (after the message below, if any) and exit 4
  kMissingFile,     // the import file cannot be read: its message, and exit without usage
};

// The checks after reading, in order; *message receives the text printed before the
// usage or for the missing file (empty for none).
CommandCheck CheckCommandLine(const CommandLine& command, std::string* message);

// The usage text, with `program` as the program's name.
std::string UsageText(const std::string& program);

}  // namespace kvxml

#endif  // KVXML_COMMANDLINE_H
