// kv_xml's command line.
#include "commandline.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "documentfile.h"
#include "kvbase/username.h"

namespace kvxml {

namespace {

// The summary line shared by the import and export forms of the usage (its trailing
// blank included).
constexpr char kOptionSummary[] = " [-v] -d <database>[@<host>] [-u <user> | -pw] ";

// Usage lines 9 to 48, fixed.
constexpr const char* kUsageTail[] = {
    "           -xml {<xml_file> | -out} [-foid] {-full | -sql <stmt> | -oid <oid>...}",
    "",
    "   <xml_file>               : A file containing the XML data.",
    "                              The -xml option allows to generate this file",
    "                              containing XML data extracted from the database.",
    "                              Arguments appearing within {} indicate that one",
    "                              of the arguments must be specified.",
    "   -in                      : Reads the XML data from standard input.",
    "   -out                     : Writes the XML data into standard output.",
    "   -d <database>[@<host>]   : Specifies the database to import or export",
    "                              the XML data.",
    "   -update                  : When specified with KvPrimaryKey attribute,",
    "                              values of existing objects are updated.",
    "   -commit <n>              : Commits transaction for every <n> objects parsed.",
    "   -v                       : Reports the number of objects imported/exported.",
    "   -xml                     : Exports objects specified either by a SQL",
    "                              statement <stmt> or by <oid>s into <xml_file>",
    "                              out of <database>@<host>",
    "   -full                    : Exports all non-schema data into a single",
    "\t\t\t      XML file.",
    "   -sql <stmt>              : Specifies objects to be exported using a SQL",
    "                              statement <stmt>.",
    "   -oid <oid>               : Specifies OIDs of objects exported. Both",
    "                              decimal and hexadecimal oid are accepted.",
    "   -foid                    : Exports data in a format with OIDs in the",
    "                              xml tags to enable Primary Key recovery.",
    "                              (The -full option always exports in this format)",
    "   -u <user> | -pw          : Allows the user to connect with a specific",
    "                              username/password.",
    "                              - if none of these options is used, it will",
    "                                be assumed that the current system user",
    "                                is known from the database, and does not",
    "                                require a password.",
    "                              - if the '-u' option is used, KORVANE",
    "                                <user> is used for user name, and a",
    "                                password will be asked.",
    "                              - if the '-pw' option is used, it will",
    "                                be assumed that the current system user",
    "                                is known from the database, but a",
    "                                password will be asked.",
};

// A whole argument read as a number with the C base prefixes; false when it is not one.
bool WholeNumber(const char* text, long long* value) {
  // Base 0 lets the prefix choose the base, so "0x1F" reads as 31, "010" as 8 and "10" as 10.
  char* end = nullptr;
  // strtoll sets errno only on failure and leaves it alone on success, so a leftover ERANGE would
  // make a good number look out of range.
  errno = 0;
  *value = std::strtoll(text, &end, 0);
  // The first test refuses text without digits, such as an empty argument, and the second refuses
  // a rest after the number, such as "12x".
  return end != text && *end == '\0' && errno != ERANGE;
}

// Walks the arguments once with a single cursor, i_, which rests on the last argument taken. A
// helper that consumes a value moves it on, so the loop in Read continues after that value.
// Results go straight into *out, which therefore holds a partial reading when Read returns false.
class Reader {
 public:
  Reader(int argc, const char* const* argv, const std::string& local_host, CommandLine* out)
      : argc_(argc), argv_(argv), local_host_(local_host), out_(out) {}

  // Stops at the first refused argument; the ones after it are not looked at.
  bool Read() {
    for (i_ = 1; i_ < argc_; ++i_) {
      if (!Option(argv_[i_])) return false;
      if (sql_read_) return true;
    }
    return true;
  }

 private:
  // The value after an option; false when there is none or it begins with '-'.
  bool Value(std::string* value) {
    // The cursor stays put on refusal. Since a leading '-' counts as the next option, "-u -pw" is
    // an error and not a user named "-pw".
    if (i_ + 1 >= argc_ || argv_[i_ + 1][0] == '-') return false;
    *value = argv_[++i_];
    return true;
  }

  // Splits at the first '@': "sales@north" gives database "sales" and host "north", while plain
  // "sales" gives the local host. With no '@', find returns npos and substr(0, npos) takes the
  // whole text.
  bool Database() {
    std::string value;
    if (!Value(&value)) return false;
    const size_t at = value.find('@');
    out_->run.database = value.substr(0, at);
    out_->run.host = at == std::string::npos ? local_host_ : value.substr(at + 1);
    out_->has_database = true;
    return true;
  }

  bool ExportFile() {
    // "-out" has to be tested before Value is called, because Value refuses anything that begins
    // with '-'. In this form no path is stored and has_file is left as it was.
    if (i_ + 1 < argc_ && std::string(argv_[i_ + 1]) == "-out") {
      out_->output = true;
      ++i_;
    } else if (!Value(&out_->run.path)) {
      return false;
    } else {
      out_->has_file = true;
    }
    out_->export_mode = true;
    return true;
  }

  bool Commit() {
    std::string value;
    if (!Value(&value)) return false;
    char* end = nullptr;
    errno = 0;
    const long long interval = std::strtoll(value.c_str(), &end, 0);
    // Text without digits is refused here as well, since strtoll then returns 0. The INT_MAX bound
    // keeps the cast below from changing the number.
    if (interval <= 0 || interval > INT_MAX || errno == ERANGE) return false;
    out_->run.commit = true;
    out_->run.commit_interval = static_cast<int>(interval);
    return true;
  }

  // Every remaining argument, each followed by one blank.
  void Statement() {
    // Takes everything up to the end of the command line, so other options have to come before
    // -sql; one placed after it becomes part of the statement. The arguments "select" "name" give
    // "select name ", trailing blank included.
    out_->run.sql = true;
    for (++i_; i_ < argc_; ++i_) out_->run.sql_text += std::string(argv_[i_]) + " ";
    sql_read_ = true;
  }

  // Identifiers up to the first argument that is 0 or no number, which is read again.
  bool Identifiers() {
    // Looks one argument ahead and moves the cursor only over numbers, so whatever ends the list
    // is left for Option. In "-oid 0x10 20 -foid" the list gets 16 and 20, and -foid is then read
    // as an option.
    out_->run.oid = true;
    long long value = 0;
    while (i_ + 1 < argc_ && WholeNumber(argv_[i_ + 1], &value) && value != 0) {
      ++i_;
      // A negative number is consumed but not stored, and the list goes on after it.
      if (value < 0) continue;
      // The range test comes before the cast to KvOid, so a larger number is refused and not cut
      // down. The size is tested before the push: the 1024th identifier is accepted and the 1025th
      // refused. The list is not emptied between options, so repeated -oid options share this
      // limit.
      if (value > UINT32_MAX || out_->run.oids.size() >= kMaxCommandOids) return false;
      out_->run.oids.push_back(static_cast<KvOid>(value));
    }
    return true;
  }

  // Handles one argument: first the options that take values, then the plain flags, then a bare
  // file name. False makes the whole command line invalid.
  bool Option(const std::string& option) {
    XMLRunParameters& run = out_->run;
    if (option == "-d") return Database();
    if (option == "-u") {
      // The name is checked only when a value was found. has_user takes the combined result, so it
      // is true only for a name that passed both steps.
      run.has_user = Value(&run.user) && kvbase::UserNameFits(run.user, stderr);
      return run.has_user;
    }
    if (option == "-xml") return ExportFile();
    if (option == "-commit") return Commit();
    if (option == "-oid") return Identifiers();
    if (option == "-sql") {
      Statement();
      return true;
    }
    struct Flag {
      const char* name;
      bool* flag;
    };
    // Each row ties an option to the field it turns on, so another option without a value needs
    // just one more row. The "-out" here stands alone; the one directly after -xml has already
    // been consumed by ExportFile, which also sets export_mode.
    const Flag flags[] = {{"-pw", &run.prompt_password}, {"-in", &out_->input},     {"-out", &out_->output},
                          {"-update", &run.update},      {"-foid", &run.oid_form},  {"-full", &run.full},
                          {"-dtd", &out_->dtd},          {"-schema", &run.schema},  {"-v", &out_->verbose}};
    for (const Flag& flag : flags) {
      if (option == flag.name) {
        *flag.flag = true;
        return true;
      }
    }
    if (option == "-i") return true;  // accepted, no effect
    // The XML file: only as the last argument.
    if (option.empty() || option[0] != '-') {
      // A bare word anywhere but at the end is an error, which also catches a stray second value
      // after an option.
      if (i_ != argc_ - 1) return false;
      run.path = option;
      out_->has_file = true;
      return true;
    }
    // Reached by any unknown argument beginning with '-', a lone "-" included.
    return false;
  }

  int argc_;
  const char* const* argv_;
  // Held by reference, so the caller's string has to outlive the reader; ReadCommandLine uses the
  // reader only within one expression.
  const std::string& local_host_;
  CommandLine* out_;
  // Index of the last argument taken; 0 is the program's name and is skipped.
  int i_ = 1;
  bool sql_read_ = false;
};

}  // namespace

bool ReadCommandLine(int argc, const char* const* argv, const std::string& local_host, CommandLine* out) {
  *out = CommandLine();
  // *out was reset just before, which matters because -sql and -oid append to what their fields
  // already hold.
  return Reader(argc, argv, local_host, out).Read();
}

// Decides between the import and export rules and stops at the first one broken. The message is
// cleared first, so an outcome without its own text leaves it empty.
CommandCheck CheckCommandLine(const CommandLine& command, std::string* message) {
  message->clear();
  if (!command.has_file && !command.input && !command.output) return CommandCheck::kUsage;
  // -dtd follows the import rules even when -xml is given: it needs a database, and a named file
  // must be readable, but no choice of objects is asked for.
  if (!command.export_mode || command.dtd) {
    if (!command.has_database) {
      *message = "kv_xml: Error: You need to specify a database for either Import or Export.\n";
      return CommandCheck::kUsage;
    }
    // With -in the named file is not tested, even if there is one.
    if (!command.input && command.has_file) {
      // Opened only to learn whether it can be read, and closed again at once. The message below
      // relies on errno as the failed open left it.
      FILE* file = OpenDocumentForReading(command.run.path);
      if (file == nullptr) {
        // A file that is there but cannot be read (a directory, no permission) says why.
        *message = errno == ENOENT ? "\nError: File " + command.run.path + " does not exist.\n\n"
                                   : "\nError: File " + command.run.path + " cannot be read: " +
                                         std::strerror(errno) + ".\n\n";
        return CommandCheck::kMissingFile;
      }
      std::fclose(file);
    }
    return CommandCheck::kRun;
  }
  if (!command.has_database || (command.input && !command.has_file && !command.output)) {
    return CommandCheck::kUsage;
  }
  // At least one way of choosing the objects is required; giving several is not refused here.
  if (!command.run.sql && !command.run.oid && !command.run.full) {
    *message =
        "kv_xml: Error: You need to use either a SQL statement or OID "
        "to specify objects to be exported, or use full export.\n";
    return CommandCheck::kUsage;
  }
  return CommandCheck::kRun;
}

std::string UsageText(const std::string& program) {
  const std::string summary = "    " + program + kOptionSummary + "\n";
  std::string text = "kv_xml: Error: Invalid arguments\nUSAGE:\n  IMPORT:\n" + summary +
                     "           [-update] [-commit <n>] {<xml_file> | -in }\n\n  EXPORT:\n" + summary;
  for (const char* line : kUsageTail) text += std::string(line) + "\n";
  return text + "\n\n";
}

}  // namespace kvxml
