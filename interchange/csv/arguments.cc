// Parsing kv_dts's command line.
#include "arguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kvbase/sysinfo.h"
#include "kvbase/username.h"
#include "kvcsv/dts.h"
#include "manager.h"

namespace {

constexpr long kLastPort = 65535;

// The whole text must be a number: "" leaves end at begin and "80x" leaves it at the x, so both
// are refused. *port is written only on success.
bool ParsePort(const std::string& text, int* port) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it otherwise, so an ERANGE left by an earlier
  // call would refuse a good port.
  errno = 0;
  // Base 0 lets the prefix choose the radix: "80", "0x50" and "0120" all give 80.
  const long value = strtol(begin, &end, 0);
  if (end == begin || *end != '\0' || errno == ERANGE || value < 0 || value > kLastPort) return false;
  *port = static_cast<int>(value);
  return true;
}

// Keywords that take the next argument as their value.
struct Keyword {
  const char* word;
  bool refuses_dash;  // a value starting with '-' is a usage error
};

// "-p" is absent because it takes no value; ParseArguments handles it before the lookup. A word
// added here also needs its own branch there, since the last branch takes whatever the others did
// not match as -sql.
constexpr Keyword kKeywords[] = {{"-d", true},      {"-o", true},    {"import", true}, {"export", true},
                                 {"link", true},    {"-c", false},   {"-sql", false}};

const Keyword* FindKeyword(const char* word) {
  for (const Keyword& keyword : kKeywords) {
    if (strcmp(keyword.word, word) == 0) return &keyword;
  }
  return nullptr;
}

}  // namespace

// "ann:sales@box:3000" splits at the '@' into "ann:sales" and "box:3000", which give port 3000,
// host "box", user "ann" and database "sales". Fields are stored as they are found, so a false
// return can leave some of them set.
bool ParseConnectionString(const std::string& text, DTSjobArguments* arguments) {
  const size_t at = text.find('@');
  // Without an '@', at is npos and substr takes the whole text as the left part.
  std::string left = text.substr(0, at);
  std::string host = at == std::string::npos ? std::string() : text.substr(at + 1);
  const size_t port_colon = host.find(':');
  // Without a colon the port keeps the value it had.
  if (port_colon != std::string::npos) {
    if (!ParsePort(host.substr(port_colon + 1), &arguments->port)) return false;
    host.resize(port_colon);
  }
  if (host.empty()) {
    char node[SYSINFO_NAME_BUF] = "";
    host = SysInfoNodeName(node);
  }
  arguments->host = host;
  const size_t user_colon = left.find(':');
  if (user_colon != std::string::npos) {
    arguments->user = left.substr(0, user_colon);
    if (!kvbase::UserNameFits(*arguments->user, stderr)) return false;
    arguments->passwordPrompt = true;
    left.erase(0, user_colon + 1);
  }
  arguments->database = left;
  return true;
}

// Returns DTS_USAGE at the first word it cannot take; what the command line as a whole must hold
// is judged after the loop, because -d and the job may come in either order.
int DTSmanager::ParseArguments(int argc, const char* const* argv) {
  if (argc < 2) return DTS_USAGE;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (strcmp(word, "-p") == 0) {
      arguments_.passwordPrompt = true;
      continue;
    }
    const Keyword* keyword = FindKeyword(word);
    if (keyword == nullptr || i + 1 >= argc) return DTS_USAGE;
    // Steps past the value, so that the loop's own ++i lands on the next keyword.
    const std::string value = argv[++i];
    // "-o -p" is refused instead of naming an options file "-p", while -c and -sql accept a value
    // that starts with a dash. An empty value passes this test.
    if (keyword->refuses_dash && !value.empty() && value[0] == '-') return DTS_USAGE;
    const std::string name = word;
    if (name == "-d") {
      if (!ParseConnectionString(value, &arguments_)) return DTS_USAGE;
    } else if (name == "-o") {
      arguments_.optionsFile = value;
    } else if (name == "import") {
      arguments_.importJob = true;
      arguments_.csvFile = value;
    } else if (name == "export") {
      arguments_.exportJob = true;
      arguments_.csvFile = value;
    } else if (name == "link") {
      arguments_.linkJob = true;
      arguments_.xrdFile = value;
    } else if (name == "-c") {
      // The job must come first: "-c Person import a.csv" is a usage error, since importJob is
      // still false when -c is read. In the same way -sql needs export ahead of it.
      if (!arguments_.importJob) return DTS_USAGE;
      options_.import_options().className = value;
    } else {
      if (!arguments_.exportJob) return DTS_USAGE;
      options_.export_options().selectStmt = value;
    }
  }
  // "-d @box" gets through the parser with an empty database and is caught here, as is a command
  // line without -d.
  const bool connection = arguments_.host && !arguments_.host->empty() && arguments_.database &&
                          !arguments_.database->empty();
  const bool file = arguments_.csvFile || arguments_.xrdFile;
  // An export needs -sql or an options file; with only the file, whether it supplies a statement
  // is not looked at here.
  const bool select = !arguments_.exportJob || options_.export_options().selectStmt || arguments_.optionsFile;
  return connection && file && select ? DTS_SUCCESS : DTS_USAGE;
}

void PrintDTSUsage(FILE* out, const char* program) {
  static const char* const kOptionLines[] = {
      "\t-d [user:]database[@host]  : the database to be accessed",
      "",
      "\t-p                         : allows the user to authenticate with a",
      "\t                             username/password.",
      "\t                             - if the '-p' option is used, it will",
      "\t                               be assumed that the current system user",
      "\t                               is known from the database, but a",
      "\t                               password will be asked.",
      "\t                             - if the '-p' option is not used, Korvane",
      "\t                               <user> is used for user name, and a",
      "\t                               password will be asked.",
      "\t                             - if the user is not defined and ",
      "\t                               the '-p' option is not used, it will",
      "\t                               be assumed that the current system user",
      "\t                               is known from the database, and does not",
      "\t                               need password.",
      "",
      "\t-o <options file>          : The file containing the Import/Export options",
      "\t                             in XML format",
      "",
      "\timport <CSV file>          : The CSV file to be loaded",
      "\t-c <class name>            : The class name where the data will be loaded",
      "\t                             if different from the CSV filename",
      "",
      "\texport <CSV file>          : The CSV file to be generated",
      "\t-sql <SQL Select>          : The SQL select statement which filters data",
      "\t                             to be exported",
      "",
      "\tlink <XRD file>            : The XML Relationship Descriptors file describing",
      "\t                             how to establish relationship between entities",
      "",
      "",
  };
  // The blanks at both ends separate the program name and the job word, which the formats below
  // join with no space of their own.
  constexpr char kCommon[] = " -d [user:]database[@host[:port]] [-p] [-o <options file>] ";
  fprintf(out, "\nUsage: \n");
  fprintf(out, "  Import: \n    %s%simport <CSV file> [-c <class name>]\n\n", program, kCommon);
  fprintf(out, "  Export: \n    %s%sexport <CSV file> [-sql \"<SQL select>\"]\n\n", program, kCommon);
  fprintf(out, "  Link: \n    %s%slink <XRD file>\n\n", program, kCommon);
  for (const char* line : kOptionLines) fprintf(out, "%s\n", line);
}

void AskDTSPassword(DTSjobArguments* arguments) {
  // A password that is already set is kept, and nothing is asked.
  if (!arguments->passwordPrompt || arguments->password) return;
  char user[KVS_USERNAME_BUF] = "";
  if (arguments->user) {
    snprintf(user, sizeof user, "%s", arguments->user->c_str());
  } else if (process_username(user) == 1) {
    arguments->user = user;
  }
  char answer[KVS_USERNAME_BUF] = "";
  if (kvs_getuserpwd(user, answer, 2) != nullptr) arguments->password = std::string(answer);
}
