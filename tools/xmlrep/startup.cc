/*
 * Turns the command line, environment and configuration file into one checked Kv_Xmlrep_Config,
 * and reads and writes the recovery file that lets a later run continue. StartUp drives the steps
 * in a fixed order, since each relies on values the earlier ones stored. Server texts from both
 * files pass through ServerFrom, whose identity decides whether two spellings mean one database.
 * Refused input mostly ends the process inside an exception's constructor, so the code after such
 * a `throw` can rely on the condition it tested.
 */
#include "startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvbase/kvthread.h"
#include "wrappers.h"

namespace kvxmlrep {

// Neither '.' nor '/' is allowed, so a dotted host is refused and the text can serve as a log file
// name within the log directory.
const char kServerPattern[] = "^[A-Za-z0-9_-][A-Za-z0-9_-]*@[A-Za-z0-9_-][A-Za-z0-9_-]*$";
// Not anchored, so it also accepts "x500"; CheckConfiguration therefore tests the leading number
// as well.
const char kCommitPattern[] = "[1-9][0-9]*";

namespace {

// The word of a recovery line whose database holds the whole document.
constexpr char kDoneWord[] = "done";

// The line is built before the lock is taken, which keeps the locked part down to the write.
void Echo(const std::string& label, const std::string& value) {
  const std::string line = EchoLine(label, value);
  std::lock_guard<std::mutex> lock(ConsoleLock());
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void EchoBlank() {
  std::lock_guard<std::mutex> lock(ConsoleLock());
  std::fputs("\n", stderr);
}

// Compiled on first use and kept for the life of the process.
const Kv_Xmlrep_Regex& ServerRegex() {
  static const Kv_Xmlrep_Regex* regex = new Kv_Xmlrep_Regex(kServerPattern);
  return *regex;
}

// True for an address (network order) of this computer: a loopback address or one of its
// interfaces'.
bool IsThisHost(uint32_t address) {
  // ntohl brings the first octet to the top, so the whole 127 block counts as loopback, not just
  // one address.
  if ((ntohl(address) >> 24) == 127) return true;
  ifaddrs* interfaces = nullptr;
  // Without the interface list the host is treated as another one and is known by its address.
  if (getifaddrs(&interfaces) != 0) return false;
  bool found = false;
  for (const ifaddrs* it = interfaces; it != nullptr && !found; it = it->ifa_next) {
    // An interface may have no address at all, hence the null test; only IPv4 entries are
    // compared.
    found = it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == address;
  }
  freeifaddrs(interfaces);
  return found;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True for this computer's own name, whole or up to its first dot (host names match
// without case).
bool IsOwnName(const std::string& host) {
  // The zeroed last byte stays untouched, so the name is terminated even if it was cut.
  char own[256] = {};
  if (gethostname(own, sizeof own - 1) != 0) return false;
  const std::string name = Lower(own);
  // A host from a server text has no dot, so on a machine called "db1.lan" the second test is the
  // one that matches "db1". Without a dot, find gives npos and substr returns the whole name.
  return Lower(host) == name || Lower(host) == name.substr(0, name.find('.'));
}

// The host a name stands for: "this host", the address, or the name in small letters
// when it resolves to none.
std::string HostIdentity(const std::string& host) {
  // Tested before any lookup, so the computer's own name is recognised even when it does not
  // resolve.
  if (IsOwnName(host)) return "this host";
  uint32_t address = 0;
  // The "name " prefix keeps an unresolved name from equalling an address or "this host".
  if (kvs_gethostbyname(host.c_str(), &address) != 1) return "name " + Lower(host);
  if (IsThisHost(address)) return "this host";
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// The words after a recovery line's server: the committed count, then, for a commit in
// doubt, the count it would make and its probe object, or "done". Missing or unreadable
// words are 0.
void ReadProgress(const char* words, Kv_Xmlrep_Server* server) {
  // Reads what WriteRecoveryFile wrote: "100 200 0x1f" gives committed 100, pending_end 200 and
  // probe 31, while "100 done" gives committed 100 and done.
  char* end = nullptr;
  server->committed = std::strtoll(words, &end, 10);
  if (end == words) return;
  const char* next = end;
  while (*next == ' ') ++next;
  // The character after the word is checked too, so "donexyz" does not count as done.
  if (std::strncmp(next, kDoneWord, std::strlen(kDoneWord)) == 0 &&
      (next[std::strlen(kDoneWord)] == '\0' || next[std::strlen(kDoneWord)] == ' ')) {
    server->done = true;
    return;
  }
  const long long pending = std::strtoll(next, &end, 10);
  // A pending end must lie above the committed count, the same condition InDoubt() tests.
  if (end == next || pending <= server->committed) return;
  next = end;
  const unsigned long probe = std::strtoul(next, &end, 16);
  if (end == next || probe > UINT32_MAX) return;
  // Both fields are set only once both words have been read, so a half-written doubt leaves no
  // doubt at all.
  server->pending_end = pending;
  server->pending_probe = static_cast<uint32_t>(probe);
}

std::string ProbeText(uint32_t probe) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", probe);
  return text;
}

bool Tagged(const std::string& line, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  // The length test comes first: it keeps the two tags from overlapping and the subtraction from
  // wrapping below zero.
  return line.size() >= open.size() + close.size() && line.compare(0, open.size(), open) == 0 &&
         line.compare(line.size() - close.size(), close.size(), close) == 0;
}

// The text between the line's first '>' and its last '<'.
std::string ValueOf(const std::string& line) {
  // For "<commit>500</commit>" first is 7 and last is 11, so the three characters from 8 on are
  // returned. An empty element gives an empty string.
  const size_t first = line.find('>');
  const size_t last = line.rfind('<');
  return last > first ? line.substr(first + 1, last - first - 1) : std::string();
}

// Lines with no known tag are ignored, and a repeated recovery_path or commit replaces the earlier
// value.
void TakeLine(const std::string& line, Kv_Xmlrep_Config* config) {
  if (Tagged(line, "recovery_path")) {
    config->recovery_directory = ValueOf(line);
    Echo("recovery dir", config->recovery_directory);
  } else if (Tagged(line, "commit")) {
    config->commit_text = ValueOf(line);
    Echo("commit value", config->commit_text);
  } else if (Tagged(line, "server")) {
    const std::string text = ValueOf(line);
    // The number is the count of servers kept so far, so a dropped duplicate shares its number
    // with the next server.
    Echo("server [" + std::to_string(config->servers.size()) + "], (cfg file)", text);
    Kv_Xmlrep_Server server = ServerFrom(text, config->configuration_file);
    for (const Kv_Xmlrep_Server& known : config->servers) {
      // Compares identities, not spellings. The first spelling is kept, and an exact repeat is
      // dropped without a message.
      if (known == server) {
        // Loading it twice would give the database every object twice.
        if (known.text() != server.text()) {
          ConsoleMessage(server.text() + " names the same database as " + known.text() + ": it is loaded once");
        }
        return;
      }
    }
    config->servers.push_back(server);
  }
}

// The value of the text's leading digits, saturated at kMaxCommit.
int LeadingNumber(const std::string& text) {
  // Stopping inside the loop keeps the value from overflowing on long digit strings: "1500000"
  // returns 1000000, "500x" returns 500 and "x500" returns 0.
  long value = 0;
  for (size_t i = 0; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kMaxCommit) return kMaxCommit;
  }
  return static_cast<int>(value);
}

void RequireDirectory(const std::string& path) {
  Kv_Xmlrep_File directory(path, O_RDONLY, Kv_Xmlrep_File::kInfoOnly);
  if (!directory.is_directory()) throw Exception::Wrong_File_Type(path, "directory");
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void OpenLogs(Kv_Xmlrep_Config* config) {
  for (Kv_Xmlrep_Server& server : config->servers) {
    server.log_name = config->log_directory + "/" + server.text() + ".log";
    // Append mode keeps the log lines of earlier runs.
    server.log = std::make_shared<std::ofstream>(server.log_name, std::ios::app);
    // A stream need not set errno when it fails to open, so EIO stands in for 0. This failure is
    // thrown as a heap pointer, unlike the others here.
    if (!*server.log) throw new Exception::Fileio("::OPEN", errno != 0 ? errno : EIO, server.log_name);
    Echo("logfile name", server.log_name);
  }
}

}  // namespace

// "Sales@localhost" keeps its spelling in database and host, while its identity becomes
// "sales@this host" when localhost resolves to a loopback address. The match guarantees exactly
// one '@', so the split needs no further check.
Kv_Xmlrep_Server ServerFrom(const std::string& text, const std::string& file) {
  if (!ServerRegex().match(text)) throw Exception::Invalid_File_Element("server", file, kServerPattern, text);
  const size_t at = text.find('@');
  Kv_Xmlrep_Server server;
  server.database = text.substr(0, at);
  server.host = text.substr(at + 1);
  server.identity = Lower(server.database) + "@" + HostIdentity(server.host);
  return server;
}

std::string EchoLine(const std::string& label, const std::string& value) {
  std::string line = label;
  // A label of 32 characters or more is left whole, which only shifts the value to the right.
  if (line.size() < 32) line.append(32 - line.size(), ' ');
  return line + "\t: " + value + "\n";
}

Kv_Xmlrep_Args::Local_Exception::Usage_Error::Usage_Error(const std::string& program) {
  ConsoleMessage("Usage:  " + program + " [-recover] -cfg <config_file> <xml_file>");
  std::exit(1);
}

Kv_Xmlrep_Args Kv_Xmlrep_Args::Parse(int argc, const char* const* argv) {
  const std::string program = argc > 0 ? argv[0] : "kv_xmlrep";
  using Usage = Local_Exception::Usage_Error;
  // Four counts the program, -cfg, its value and the XML file; five adds -recover.
  if (argc != 4 && argc != 5) throw Usage(program);
  Kv_Xmlrep_Args args;
  // Options come before the last argument, which is the XML file.
  for (int i = 1; i < argc - 1; ++i) {
    const std::string arg = argv[i];
    // A second -recover fails this test and ends in the usage text, as does a second -cfg.
    if (arg == "-recover" && !args.recover) {
      args.recover = true;
    } else if (arg == "-cfg" && args.configuration_file.empty() && i + 1 < argc - 1 && argv[i + 1][0] != '-') {
      args.configuration_file = argv[++i];
    } else {
      throw Usage(program);
    }
  }
  args.xml_file = argv[argc - 1];
  // An empty -cfg value passes the loop and is caught here.
  if (args.configuration_file.empty() || args.xml_file.empty() || args.xml_file[0] == '-') throw Usage(program);
  return args;
}

Kv_Xmlrep_Environment Kv_Xmlrep_Environment::Read(const Kv_Xmlrep_Args& args) {
  Kv_Xmlrep_Environment environment;
  const char* home = std::getenv("KORVANE_HOME");
  if (home == nullptr) throw Exception::Undefined_Environment_Variable("KORVANE_HOME");
  environment.home = home;
  const char* log = std::getenv("KORVANE_LOG");
  // Only an unset KORVANE_LOG falls back to the log directory under home; one set to an empty
  // string is used as it is.
  environment.log_directory = log != nullptr ? log : environment.home + "/log";
  environment.xml_name = BaseName(args.xml_file);
  Echo("KORVANE_HOME", environment.home);
  Echo("KORVANE_LOG", environment.log_directory);
  // Checked after the echo, so the path is already on the console if it is refused.
  RequireDirectory(environment.log_directory);
  return environment;
}

void ReadConfiguration(Kv_Xmlrep_Config* config) {
  Kv_Xmlrep_File file(config->configuration_file, O_RDONLY, 0);
  // Lives outside the read loop because a line may be split across two buffers.
  char line[kConfigLineSize];
  size_t length = 0;
  char buffer[4096];
  auto end_line = [&] {
    // Blank lines are skipped here. The text is built from its length, as the array is never
    // terminated.
    if (length > 0) TakeLine(std::string(line, length), config);
    length = 0;
  };
  for (size_t got; (got = file.read(buffer, sizeof buffer)) > 0;) {
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        end_line();
      } else if (!std::isspace(static_cast<unsigned char>(buffer[i]))) {
        // Whitespace is dropped even inside a line, so only the other characters count; the 1000th
        // is refused.
        if (length + 1 >= kConfigLineSize) throw Exception::Buffer_Overflow("line", line, kConfigLineSize);
        line[length++] = buffer[i];
      }
    }
  }
  // Handles a last line that has no newline.
  end_line();
  file.close();
}

void CheckConfiguration(Kv_Xmlrep_Config* config) {
  if (config->recovery_directory.empty()) {
    throw Exception::Missing_File_Element("recovery directory", config->configuration_file);
  }
  if (config->commit_text.empty()) throw Exception::Missing_File_Element("commit value", config->configuration_file);
  static const Kv_Xmlrep_Regex* commit = new Kv_Xmlrep_Regex(kCommitPattern);
  // Set before the test below, which needs both the pattern and the number: "x500" contains a
  // match but yields 0 and is refused.
  config->commit = LeadingNumber(config->commit_text);
  // A text that holds no batch size at its start would load nothing: refused as well.
  if (!commit->match(config->commit_text) || config->commit == 0) {
    throw Exception::Invalid_File_Element("commit value", config->configuration_file, kCommitPattern,
                                          config->commit_text);
  }
  RequireDirectory(config->recovery_directory);
  // Without a database the run would load nothing and report every database loaded.
  if (config->servers.empty()) throw Exception::Missing_File_Element("server", config->configuration_file);
}

std::vector<Kv_Xmlrep_Server> ReadRecoveryFile(const std::string& path) {
  std::vector<Kv_Xmlrep_Server> entries;
  std::FILE* file = std::fopen(path.c_str(), "r");
  // A missing file means an empty list, the normal case for a first run.
  if (file == nullptr) return entries;
  char line[kRecoveryLineSize];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const size_t length = std::strlen(line);
    // A full buffer without a newline means the line was cut. Reading stops and the entries before
    // it are returned.
    if (length + 1 >= kRecoveryLineSize && line[length - 1] != '\n') break;
    std::string text(line, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t start = text.find_first_not_of(' ');
    const std::string rest = start == std::string::npos ? std::string() : text.substr(start);
    const size_t space = rest.find(' ');
    // A blank line gives an empty text, which ServerFrom refuses, so blank lines are not skipped
    // as they are in the configuration file. The identity is worked out anew, since the file holds
    // only the spelling.
    Kv_Xmlrep_Server server = ServerFrom(rest.substr(0, space), path);
    if (space != std::string::npos) ReadProgress(rest.c_str() + space + 1, &server);
    entries.push_back(server);
  }
  std::fclose(file);
  return entries;
}

// The temporary name is fixed, so two calls for one path must not overlap. The old file stays in
// place until rename swaps in the complete new one.
void WriteRecoveryFile(const std::string& path, const std::vector<Kv_Xmlrep_Server>& entries) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) throw Exception::File_Error("ofstream ctor", path);
    for (const Kv_Xmlrep_Server& entry : entries) {
      out << entry.text() << ' ' << entry.committed;
      // Done takes precedence over a doubt, and ReadProgress expects the two forms to exclude each
      // other.
      if (entry.done) {
        out << ' ' << kDoneWord;
      } else if (entry.InDoubt()) {
        out << ' ' << entry.pending_end << ' ' << ProbeText(entry.pending_probe);
      }
      out << '\n';
    }
    // Brings write errors to light before the rename; otherwise a cut file could replace a
    // complete one.
    out.flush();
    if (!out) throw Exception::File_Error("ofstream write", path);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw Exception::File_Error("rename to", path);
}

void UpdateRecoveryList(std::vector<Kv_Xmlrep_Server>* list, const Kv_Xmlrep_Server& server, bool succeeded) {
  for (Kv_Xmlrep_Server& entry : *list) {
    // Matches by identity, so an entry keeps its own spelling when the configuration spells the
    // server differently.
    if (entry == server) {
      entry.committed = server.committed;
      entry.pending_end = server.pending_end;
      entry.pending_probe = server.pending_probe;
      entry.done = succeeded;
      return;
    }
  }
  list->push_back(server);
  list->back().done = succeeded;
}

Kv_Xmlrep_Config StartUp(int argc, const char* const* argv, Kv_Xmlrep_Environment* environment) {
  const Kv_Xmlrep_Args args = Kv_Xmlrep_Args::Parse(argc, argv);
  *environment = Kv_Xmlrep_Environment::Read(args);
  Kv_Xmlrep_Config config;
  config.recover = args.recover;
  config.configuration_file = args.configuration_file;
  config.xml_file = args.xml_file;
  config.log_directory = environment->log_directory;
  ReadConfiguration(&config);
  EchoBlank();
  CheckConfiguration(&config);
  // Built from the document's base name, so a -recover run finds the file only for a document of
  // the same name.
  config.recovery_file = config.recovery_directory + "/recovery." + environment->xml_name;
  Echo("xmlfile", config.xml_file);
  Echo("server list", config.recovery_file);
  Kv_Xmlrep_File recovery(config.recovery_file, O_RDONLY, Kv_Xmlrep_File::kMayBeAbsent);
  // The option and the file must agree. A file left behind marks an unfinished run, and starting
  // from the beginning would load objects a second time.
  if (config.recover && !recovery.exists()) {
    throw Exception::File_Error("-recover option specified but can't find", config.recovery_file);
  }
  if (!config.recover && recovery.exists()) {
    throw Exception::File_Error("-recover option not specified but found", config.recovery_file);
  }
  recovery.close();
  // Comes after every check above, so a refused start creates no log files.
  OpenLogs(&config);
  config.recovery = ReadRecoveryFile(config.recovery_file);
  Echo("commit value set to ", std::to_string(config.commit));
  return config;
}

}  // namespace kvxmlrep
