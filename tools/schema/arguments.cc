// The command line of kv_sdl: parsing into the context, the checks of the combination and
// the usage text.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front_end.h"
#include "kvbase/sysinfo.h"
#include "kvbase/username.h"
#include "sdl_context.h"
#include "stub_generator.h"

namespace {

// Whether -d was given in the arguments being checked.
bool database_given = false;

// The next word counts as a value unless it starts with a dash, so "-d -p" is refused instead of
// taking "-p" as a database. The caller must still step over the value itself.
bool IsOptionValue(int argc, char** argv, int i) { return i + 1 < argc && argv[i + 1][0] != '-'; }

// A port written in C notation (0x prefix hexadecimal, leading 0 octal, else decimal) that
// uses all of its characters and names a TCP port.
bool ParsePort(const std::string& text, int32_t* port) {
  // strtol turns an empty text into 0 with the end pointer at the terminator, which could pass as
  // port 0. This test makes "db@host:" an error.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 0);
  // The end pointer must have reached the terminator: "08" stops at the 8, which is no octal
  // digit, and "50x" stops at the x. The limits include both 0 and 65535. The caller's port is
  // written after this line, so a refused text leaves it as it was.
  if (errno != 0 || *end != '\0' || value < 0 || value > 65535) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

// "[user:]database[@host[:port]]".
bool ParseDatabase(const std::string& value, SdlContext* ctx) {
  // The text is cut at the first '@' before any colon is looked for, which keeps the colon after
  // the user apart from the one before the port. "bob:sales@h:5001" gives host h and port 5001
  // from the right part, then user bob and database sales from the left. On failure the context
  // may already hold some of these values, so the caller must not go on with it.
  std::string left = value;
  const size_t at = value.find('@');
  if (at != std::string::npos) {
    left = value.substr(0, at);
    std::string host = value.substr(at + 1);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
      if (!ParsePort(host.substr(colon + 1), &ctx->port)) return false;
      // The port has been read by now, so shortening the string leaves the bare host name.
      host.resize(colon);
    }
    ctx->host = host;
  } else {
    ctx->host = sdl_local_host();
  }
  const size_t colon = left.find(':');
  if (colon != std::string::npos) {
    ctx->user = left.substr(0, colon);
    if (!kvbase::UserNameFits(*ctx->user, stderr)) return false;
    // Naming a user implies a password prompt, even without -p.
    ctx->ask_password = 1;
    left = left.substr(colon + 1);
  }
  ctx->database = left;
  return true;
}

}  // namespace

// Words are handled from left to right and the first one that does not fit ends the parse with
// false, leaving the context partly filled. Order matters: stubgen must come before its language,
// the language before -n, and the action before -odl or -ddl. The context is not cleared here, so
// values it already holds remain unless an argument replaces them.
bool sdl_parse_arguments(int argc, char** argv) {
  SdlContext& ctx = sdl_context();
  database_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool last = i == argc - 1;
    if (arg == "-d" || arg == "-odl" || arg == "-ddl" || arg == "-n" || arg == "-errfile") {
      if (!IsOptionValue(argc, argv, i)) return false;
      const std::string value = argv[++i];
      if (arg == "-d") {
        if (!ParseDatabase(value, &ctx)) return false;
        database_given = true;
      } else if (arg == "-odl") {
        ctx.schema_file = value;
        // An action word switches on both formats, and the format option then clears the other
        // one. With "import -odl a.odl", import sets import_odl and import_ddl, and -odl clears
        // import_ddl. An action placed after the format option would switch both on again.
        ctx.import_ddl = ctx.export_ddl = ctx.parse_ddl = 0;
      } else if (arg == "-ddl") {
        ctx.schema_file = value;
        ctx.import_odl = ctx.export_odl = ctx.parse_odl = 0;
      } else if (arg == "-n") {
        // A namespace or package has a meaning for C++ and Java alone, so -n is refused for Eiffel
        // and before a language has been chosen.
        if (ctx.stub_language != kSdlStubCxx && ctx.stub_language != kSdlStubJava) return false;
        ctx.stub_namespace = value;
      } else {
        ctx.error_file = value;
      }
    } else if (arg == "import" || arg == "export" || arg == "parse" || arg == "stubgen") {
      // An action needs at least a file after it, so it cannot be the last word.
      if (last) return false;
      if (arg == "import") {
        ctx.import_odl = ctx.import_ddl = 1;
      } else if (arg == "export") {
        ctx.export_odl = ctx.export_ddl = 1;
      } else if (arg == "parse") {
        ctx.parse_odl = ctx.parse_ddl = 1;
        // Together with the test at -v, this keeps parsing quiet in either order: a -v given
        // earlier is undone here, and a later one is ignored.
        ctx.verbose = 0;
      } else {
        ctx.stubgen = 1;
      }
    } else if (arg == "-cxx" || arg == "-java" || arg == "-eiffel") {
      if (!ctx.stubgen) return false;
      ctx.stub_language = arg == "-cxx" ? kSdlStubCxx : arg == "-java" ? kSdlStubJava : kSdlStubEiffel;
      sdl_register_stub_generator(ctx, ctx.stub_language);
    } else if (arg == "-p") {
      ctx.ask_password = 1;
    } else if (arg == "-v") {
      if (!ctx.parse_odl && !ctx.parse_ddl) ctx.verbose = 1;
    } else if (arg == "-i") {
      ctx.ignore_warnings = 1;
    } else {
      // A bare word is accepted in the last place only, as the schema file. This is how "stubgen
      // -cxx model.odl" gets its file, with no -odl in front.
      if (!last || arg[0] == '-') return false;
      ctx.schema_file = arg;
    }
  }
  return true;
}

// This relies on database_given as left by sdl_parse_arguments, so it must run after it. Import
// and export need a database and exclude parse and stubgen; parsing or generating stubs must come
// without a database. A schema file is required in every case, and is tested first.
SdlArgumentCheck sdl_check_arguments() {
  const SdlContext& ctx = sdl_context();
  const bool import = ctx.import_odl || ctx.import_ddl;
  const bool exporting = ctx.export_odl || ctx.export_ddl;
  const bool parse = ctx.parse_odl || ctx.parse_ddl;
  if (ctx.schema_file.empty()) return kSdlArgumentsUsage;
  if (import || exporting) {
    if (!database_given || parse || ctx.stubgen) return kSdlArgumentsUsage;
  } else if (parse) {
    if (database_given) return kSdlArgumentsUsage;
  } else if (!ctx.stubgen || database_given) {
    return kSdlArgumentsUsage;
  }
  // A plain export writes the schema file, so the file need not exist yet. The other actions read
  // it and go on to the check below, which prints its own message when it fails.
  if (exporting && !import) return kSdlArgumentsOk;
  return sdl_schema_file_readable() ? kSdlArgumentsOk : kSdlArgumentsNoFile;
}

// The returned string is built before the local buffer goes out of scope, so callers may keep it.
std::string sdl_local_host() {
  char node[SYSINFO_NAME_BUF] = "";
  return SysInfoNodeName(node);
}

// Returns 0 for a file that can be opened for reading, otherwise an errno value that the caller
// can pass to strerror.
int sdl_unreadable_file(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return errno;
  struct stat info {};
  // On Linux, opening a directory for reading succeeds and the failure would come with the first
  // read, so the type is checked here. The check uses the open stream's descriptor and therefore
  // has to precede fclose.
  const bool directory = fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
  std::fclose(file);
  return directory ? EISDIR : 0;
}

bool sdl_schema_file_readable() {
  const SdlContext& ctx = sdl_context();
  const int error = sdl_unreadable_file(ctx.schema_file);
  if (error == 0) return true;
  // A missing file gets its own wording; other causes, such as missing permission or a directory,
  // are spelled out by strerror.
  if (error == ENOENT) {
    std::fprintf(stderr, "\nError: File %s does not exist.\n\n", ctx.schema_file.c_str());
  } else {
    std::fprintf(stderr, "\nError: File %s cannot be read: %s.\n\n", ctx.schema_file.c_str(), std::strerror(error));
  }
  return false;
}

void sdl_usage(FILE* out, const char* program) {
  // Each row is followed by a line end, rows marked 1 by one more (an empty line).
  struct Row {
    const char* head;
    // Marks the rows where the program's name is printed between head and tail.
    bool program;
    const char* tail;
    bool blank_after;
  };
  static const Row kRows[] = {
      {"Usage: ", false, "", false},
      {"  Import: ", false, "", false},
      {"    ", true, " -d [user:]database[@host[:port]] [-p] [-v] import -odl | -ddl <schema file>", true},
      {"  Export: ", false, "", false},
      {"    ", true, " -d [user:]database[@host[:port]] [-p] [-v] export -odl | -ddl <schema file>", true},
      {"  Generate Stubs: ", false, "", false},
      {"    ", true, " stubgen -cxx [-n namespace] | -java [-n package] | -eiffel <ODL file>", true},
      {"  Parse: ", false, "", false},
      {"    ", true, " parse -odl | -ddl <schema file>", true},
      {"\t-d [user:]database[@host]  : the database to be accessed.", false, "", true},
      {"\t-p                         : allows the user to authenticate with a", false, "", false},
      {"\t                             username/password.", false, "", false},
      {"\t                             - if the '-p' option is used, it will", false, "", false},
      {"\t                               be assumed that the current system user", false, "", false},
      {"\t                               is known from the database, but a", false, "", false},
      {"\t                               password will be asked.", false, "", false},
      {"\t                             - if the '-p' option is not used, Korvane", false, "", false},
      {"\t                               <user> is used for user name, and a", false, "", false},
      {"\t                               password will be asked.", false, "", false},
      {"\t                             - if the user is not defined and ", false, "", false},
      {"\t                               the '-p' option is not used, it will", false, "", false},
      {"\t                               be assumed that the current system user", false, "", false},
      {"\t                               is known from the database, and does not", false, "", false},
      {"\t                               need password.", false, "", true},
      {"\t-v                         : displays the number of schema elements processed.", false, "", true},
      {"\timport -odl <schema file>  : load the ODL class definitions into the database.", false, "", true},
      {"\timport -ddl <schema file>  : load the SQL DDL script into the database.", false, "", true},
      {"\texport -odl <schema file>  : generate the ODL class definitions from a database schema.", false, "", true},
      {"\texport -ddl <schema file>  : generate the SQL DDL script from a database schema.", false, "", true},
      {"\tstubgen -cxx [-n namespace] <ODL file>", false, "", false},
      {"\t                           : create C++ files from the ODL class definitions.", false, "", false},
      {"\t                           : with -n option, the clases are generated in the specified namespace.", false, "",
       true},
      {"\tstubgen -java [-n package] <ODL file>", false, "", false},
      {"\t                           : create Java files from the ODL class definitions.", false, "", false},
      {"\t                           : with -n option, the clases are generated in the specified package.", false, "",
       true},
      {"\tstubgen -eiffel <ODL file> : create Eiffel files from the ODL class definitions.", false, "", true},
      {"\tparse -odl <schema file>   : parse the ODL class definitions.", false, "", true},
      {"\tparse -ddl <schema file>   : parse the SQL DDL script.", false, "", false},
  };
  std::fputs("\n", out);
  for (const Row& row : kRows) {
    // The parts are passed as arguments and not as the format, so a percent sign in a row would
    // print as it stands. For the parse row this gives four spaces, the program name, the tail, a
    // line end and then an empty line.
    std::fprintf(out, "%s%s%s\n%s", row.head, row.program ? program : "", row.tail, row.blank_after ? "\n" : "");
  }
  std::fputs("\n\n", out);
}
