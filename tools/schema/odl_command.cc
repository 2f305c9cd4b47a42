// kv_odl, the older front end of the schema tool: one command line that loads a KVODL file,
// writes a database's schema as KVODL or as an SQL DDL script, and generates stubs.
#include <cstdio>
#include <string>

#include "ddl_runner.h"
#include "diagnostics.h"
#include "kvbase/username.h"
#include "front_end.h"
#include "loader.h"
#include "schema_writers.h"
#include "sdl_context.h"
#include "stub_generator.h"

namespace {

// Turns the kv_odl command line into fields of the shared sdl_context() and then carries out the
// work those fields ask for. odl_main hands the parse, check and usage functions to
// sdl_read_command_line and calls sdl_run_command only when that succeeds, so the run step can
// count on a file name and, for exports, on a database. What the context does not record is
// whether -d was given; this flag keeps that, and both the argument check and the run step read
// it.
bool database_given = false;

// An argument that starts with '-' is taken as the next option, not as a value, so "-p -java"
// fails instead of naming a package "-java".
bool HasValue(int argc, char** argv, int i) { return i + 1 < argc && argv[i + 1][0] != '-'; }

// "<database>[@<host>]".
void ParseDatabase(const std::string& value, SdlContext* ctx) {
  // Splits at the first '@': "sales@node1" gives database "sales" and host "node1". Without an
  // '@', find returns npos, substr(0, npos) keeps the whole value, and the local host is used.
  const size_t at = value.find('@');
  ctx->database = value.substr(0, at);
  ctx->host = at != std::string::npos ? value.substr(at + 1) : sdl_local_host();
}

// A parse that counts as clean: no warnings, or warnings with -i.
bool ParsedClean(const std::string& path) {
  SdlContext& ctx = sdl_context();
  const int parsed = ctx.parseFile(path);
  // Result 2 passes only with -i; results other than 1 and 2 fail whether or not -i was given.
  return parsed == 1 || (parsed == 2 && ctx.ignore_warnings);
}

}  // namespace

bool odl_parse_arguments(int argc, char** argv) {
  SdlContext& ctx = sdl_context();
  // The flag outlives a call, so it is cleared here; otherwise a -d from an earlier command line
  // would still count.
  database_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-d" || arg == "-p" || arg == "-errfile" || arg == "-u") {
      if (!HasValue(argc, argv, i)) return false;
      const std::string value = argv[++i];
      if (arg == "-d") {
        ParseDatabase(value, &ctx);
        database_given = true;
      } else if (arg == "-p") {
        ctx.stub_namespace = value;
      } else if (arg == "-errfile") {
        ctx.error_file = value;
      } else {
        // A rejected name ends the parse at once, before user or ask_password is changed.
        if (!kvbase::UserNameFits(value, stderr)) return false;
        ctx.user = value;
        ctx.ask_password = 1;
      }
    } else if (arg == "-pw") {
      ctx.ask_password = 1;
    } else if (arg == "-cxx" || arg == "-java" || arg == "-eiffel") {
      // Language options add up: "-cxx -java" makes a registration call for each, while
      // stub_language keeps only the last one, Java.
      ctx.stub_language = arg == "-cxx" ? kSdlStubCxx : arg == "-java" ? kSdlStubJava : kSdlStubEiffel;
      sdl_register_stub_generator(ctx, ctx.stub_language);
    } else if (arg == "-odl") {
      ctx.export_odl = 1;
    } else if (arg == "-ddl") {
      ctx.export_ddl = 1;
    } else if (arg == "-i") {
      // A file name is accepted only as the last argument; anywhere else it falls through to the
      // failure below. An empty last argument gets in here too, since arg[0] is then the
      // terminating null, and odl_check_arguments turns it down as an empty schema_file.
      ctx.ignore_warnings = 1;
    } else if (i == argc - 1 && arg[0] != '-') {
      ctx.schema_file = arg;
      ctx.odl_file = arg;
      // Set for exports as well: the branch in sdl_run_command that runs the stub generators
      // depends on it.
      ctx.import_odl = 1;
    } else {
      return false;
    }
  }
  return true;
}

SdlArgumentCheck odl_check_arguments() {
  const SdlContext& ctx = sdl_context();
  if (ctx.schema_file.empty()) return kSdlArgumentsUsage;
  if ((ctx.export_odl || ctx.export_ddl) && !database_given) return kSdlArgumentsUsage;
  // An export creates the file, so its readability is tested only when the file is the input.
  if (ctx.export_odl || ctx.export_ddl) return kSdlArgumentsOk;
  return sdl_schema_file_readable() ? kSdlArgumentsOk : kSdlArgumentsNoFile;
}

void odl_usage(FILE* out, const char* program) {
  static const char* const kLines[] = {
      "\t<odl_file>               : a file containing a description of the",
      "\t                           schema using the KVODL syntax.",
      "\t                           This file is generated when the -odl",
      "\t                           option is used.",
      "\t-d <database>[@<host>]   : when specified, the schema described in",
      "\t                           <odl_file> is created/modified in the database.",
      "\t                           if the -odl option is used, <odl_file>",
      "\t                           is created from <database>@<host>",
      "\t-i                       : warnings prevent the creation/modification",
      "\t                           of the schema, except when this option is used.",
      "\t-cxx                     : creates C++ files from <odl_file>.",
      "\t-java                    : creates java files from <odl_file>.",
      "\t-p package               : define a package name (java only).",
      "\t-eiffel                  : creates Eiffel files from <odl_file>.",
      "\t-odl                     : creates <odl_file> from <database>@<host>.",
      "\t-ddl                     : creates <ddl_file> from <database>@<host>.",
      "\t-u <user> | -pw          : allows the user to connect with the",
      "\t                           username/password.",
      "\t                           - if none of these options is used, it will",
      "\t                             be assumed that the current system user",
      "\t                             is known from the database, and does not",
      "\t                             need password.",
      "\t                           - if the '-u' option is used, KORVANE",
      "\t                             <user> is used for user name, and a",
      "\t                             password will be asked.",
      "\t                           - if the '-pw' option is used, it will",
      "\t                             be assumed that the current system user",
      "\t                             is known from the database, but a",
      "\t                             password will be asked.",
  };
  std::fprintf(out, "\nUsage: \n");
  std::fprintf(out,
               "  %s [[-i] -d <database>[@host] [-u <user> | -pw]] [-cxx] [-java [-p package]] [-eiffel] [-odl] "
               "<odl_file>\n\n",
               program);
  for (const char* line : kLines) std::fprintf(out, "%s\n", line);
  std::fputs("\n\n", out);
}

KvStatus sdl_run_command() {
  SdlContext& ctx = sdl_context();
  const char* file = ctx.schema_file.c_str();
  // A DDL export is the whole command: nothing is parsed, loaded or generated after it, even if
  // -odl or a stub option was given too.
  if (ctx.export_ddl) return sdl_export_ddl(file) ? STS_KVODL_NORMAL : STS_KVODL_GENDDL;
  // An exported file is parsed (for the stubs) before it takes its name, so that one that
  // does not read back leaves the file as it was.
  bool parse_failed = false;
  // Records why the export was refused. sdl_export_odl returns only false, and parse_failed lets
  // the code below tell a file that did not parse (PARSERR) from other export failures (GENODL).
  const auto parsed_clean = [&](const std::string& written) {
    parse_failed = !ParsedClean(written);
    return !parse_failed;
  };
  if (ctx.export_odl && !sdl_export_odl(file, parsed_clean)) {
    return parse_failed ? STS_KVODL_PARSERR : STS_KVODL_GENODL;
  }
  if (ctx.import_odl) {
    // After an export the callback has already parsed the text into the model, so the file is not
    // parsed a second time.
    if (!ctx.export_odl && !ParsedClean(ctx.schema_file)) return STS_KVODL_PARSERR;
    // The schema is loaded only when the file is the source. With -odl the database is the source,
    // and without -d there is no target, so the command just parses and generates stubs.
    if (database_given && !ctx.export_odl && !sdl_load_schema()) return STS_KVODL_WRITEDB;
    if (!ctx.runGenerators()) return STS_KVODL_GENERR;
  }
  if (ctx.import_ddl && !sdl_run_ddl_script(file)) return STS_KVODL_SQLERR;
  return STS_KVODL_NORMAL;
}

int odl_main(int argc, char** argv) {
  sdl_set_printing_message_callback();
  if (!sdl_read_command_line({odl_parse_arguments, odl_check_arguments, odl_usage}, argc, argv)) {
    return sdl_exit_code(STS_KVODL_ARGERR);
  }
  const KvStatus status = sdl_run_command();
  if (status == STS_KVODL_NORMAL) return 0;
  std::fprintf(stderr, "%s\n\n", sdl_message());
  return sdl_exit_code(status);
}
