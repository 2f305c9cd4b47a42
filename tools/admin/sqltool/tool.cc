// kv_sql: options, connection, statement runs with their results and rows, help and the
// clean end.
#include "kvsqltool/tool.h"

#include <getopt.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "kvadmin/frontend.h"
#include "kvbase/status.h"
#include "kvbase/sysinfo.h"
#include "kvsqltool/input.h"
#include "kvsqltool/printer.h"

namespace kvsqltool {

volatile std::sig_atomic_t interrupted = 0;

namespace {

constexpr KvStatus kOpDenied = 0x85A8592;
constexpr KvStatus kNotImplemented = 0x85A8542;
constexpr KvStatus kNotEnoughSpace = 0x85A853A;
constexpr KvStatus kEndOfStream = 0x85A80A2;
constexpr KvConnectionOption kOptionAccessMode = 2;
constexpr KvConnectionOption kOptionSharedMemory = 4;
constexpr KvConnectionOption kOptionSendBuffer = 5;
constexpr KvConnectionOption kOptionReceiveBuffer = 6;
constexpr int kMaxDisplay = 4096;
constexpr int kDefaultDisplaySize = 20;
constexpr size_t kInfoSize = 64;
constexpr size_t kMaxInfoSize = 1 << 16;
// A schema name of up to 256 bytes and its terminator.
constexpr size_t kNameSize = 257;
constexpr size_t kRowBufferSize = 4096;
constexpr size_t kParamBufferSize = 8192;
constexpr size_t kHelpSize = 4096;
constexpr int kCallWidth = 70;
constexpr int kSelectionWidth = 20;
// The value type of a selection value.
constexpr KvType kSelectionType = 2;

KvConnection connection = 0;
KvStmt statement = 0;
// Set when a call answered that the connection to the server is gone: nothing after it
// can run.
bool connection_lost = false;
// Class names of objects printed so far, by class object.
std::map<KvOid, std::string> class_names;

void OnInterrupt(int) { interrupted = 1; }

// Notes a failure that means the connection is gone (lost, or the server no longer
// answers); returns `status`.
KvStatus NoteFailure(KvStatus status) {
  if (kv::ConnectionGone(status)) {
    connection_lost = true;
  }
  return status;
}

int Fail() {
  std::fprintf(stderr, "KORVANE Error: %s\n", KvError());
  return 1;
}

void Usage(std::FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s [-d [user:]dbname[@host[:port]]] [-qpsmbhV] \n"
               "  -d, --database   [user:]dbname[@host[:port]]\n"
               "  -p, --passwd     password\n"
               "  -q, --quiet      print nothing for successful statements, and no prompt\n"
               "                   (the rows of a query are then not read)\n"
               "  -V, --version    print the version and exit\n"
               "  -s, --size       display size for string types (default 20)\n"
               "  -m, --sharedMem  use shared memory\n"
               "  -b, --buffer     buffer size in KB (default 64)\n"
               "  -t, --time       print timing lines after each statement\n"
               "  -Q, --noprojpr   do not print the rows of a query\n"
               "  -h, --help       print this text\n",
               program);
}

// Information text `number` of the statement, whole ("" when unset): a name it carries
// may be 256 bytes long, so a text that does not fit is read again into more room.
std::string Info(int number) {
  std::vector<char> text(kInfoSize);
  for (;;) {
    KvSize size = static_cast<KvSize>(text.size());
    const KvStatus st = KvSQLGetStmtInfo(statement, number, text.data(), &size);
    if (st & 1) return std::string(text.data(), strnlen(text.data(), text.size()));
    if (st != kNotEnoughSpace || text.size() >= kMaxInfoSize) return "";
    text.resize(text.size() * 2);
  }
}

// "0x%x <class name>" of an object, its class's name read once per class.
std::string ObjectText(KvOid object, int width) {
  char text[128];
  KvOid cls = 0;
  if (!(KvGetObjectClass(&cls, object) & 1)) {
    std::snprintf(text, sizeof text, ">>> Error :  Unknown Object Class (0x%x)", object);
    return std::string(text).substr(0, static_cast<size_t>(width));
  }
  auto known = class_names.find(cls);
  if (known == class_names.end()) {
    char name[kNameSize] = "";
    KvType type = 0;
    KvSize rank = 0;
    KvSize size = sizeof name;
    int is_default = 0;
    if (!(KvGetValue(cls, "KvName", &type, name, &rank, &size, &is_default) & 1)) {
      std::snprintf(text, sizeof text, ">>> Error :  Unknown Object Class (0x%x)", object);
      return std::string(text).substr(0, static_cast<size_t>(width));
    }
    name[sizeof name - 1] = '\0';
    known = class_names.emplace(cls, name).first;
  }
  std::snprintf(text, sizeof text, "0x%x %s", object, known->second.c_str());
  return std::string(text).substr(0, static_cast<size_t>(width));
}

// Lists a selection value's objects and keeps them in "DefaultSelection".
void ListSelection(KvStmt selection, std::FILE* out) {
  KvStmt previous = 0;
  if (KvSelectionGet(&previous, "DefaultSelection") & 1) KvSelectionFree(previous);
  KvOid cls = 0;
  KvStmt target = 0;
  const bool keep = (KvSelectionGetClass(&cls, selection) & 1) &&
                    (KvSelectionCreate(&target, "DefaultSelection", cls) & 1);
  KvStream stream = 0;
  int count = 0;
  if (KvSelectionOpenStream(&stream, selection) & 1) {
    KvOid object = 0;
    while (!interrupted && (KvNextObject(stream, &object) & 1)) {
      std::fprintf(out, "%s\n", ObjectText(object, kSelectionWidth).c_str());
      if (keep) KvSelectionAddObject(target, object);
      ++count;
    }
    KvCloseStream(stream);
  }
  std::fprintf(out, "%d objects returned\n", count);
}

// The text of one value read into `buffer` (`size` bytes; for a string list its element
// count). A selection value is listed instead and false returned: nothing more is printed
// for it.
bool ValueText(KvType type, const std::vector<char>& buffer, KvSize size, int width, std::FILE* out,
               std::string* text) {
  const auto capacity = static_cast<KvSize>(buffer.size());
  if (type == kSelectionType) {
    KvStmt selection = 0;
    std::memcpy(&selection, buffer.data(), sizeof selection);
    ListSelection(selection, out);
    return false;
  }
  if (type == KV_OID) {
    KvOid object = 0;
    std::memcpy(&object, buffer.data(), sizeof object);
    *text = ObjectText(object, width);
  } else if (ListElementType(type) != 0) {
    *text = ListValueText(type, buffer.data(), size, capacity, width);
  } else {
    *text = ScalarText(type, buffer.data(), std::min(size, capacity), width);
  }
  return true;
}

struct Column {
  KvType type;
  int width;
};

// The rows read; *failed when a row or a value of one could not be read (each such
// failure is printed, and the row goes on with its next column), *stopped too when a row
// could not be read (the rows end there).
int PrintRows(const ToolOptions& options, KvStream stream, std::FILE* out, bool* failed, bool* stopped) {
  std::vector<Column> columns;
  for (int column = 1;; ++column) {
    KvType type = 0;
    char name[kRowBufferSize] = "";
    KvSize size = sizeof name;
    if (!(KvSQLGetColumnInfo(statement, column, &type, name, &size) & 1)) break;
    const int width = ColumnWidth(type, options.display_size, static_cast<int>(strlen(name)) + 1);
    columns.push_back({type, width});
    if (!options.no_projection) PrintCell(out, name, width, true);
  }
  if (!options.no_projection) {
    std::fputs("\n", out);
    for (const Column& column : columns) PrintCell(out, std::string(static_cast<size_t>(column.width), '-'), column.width, true);
    std::fputs("\n", out);
  }
  std::vector<char> buffer(kRowBufferSize);
  int rows = 0;
  while (!interrupted) {
    const KvStatus next = NoteFailure(KvSQLNext(stream));
    if (!(next & 1)) {
      if (next != kEndOfStream) {
        std::fputs(FailureLine(next, KvError()).c_str(), out);
        *failed = true;
        *stopped = true;
      }
      break;
    }
    ++rows;
    std::string failures;
    for (size_t column = 1; column <= columns.size(); ++column) {
      KvType type = 0;
      KvSize size = static_cast<KvSize>(buffer.size());
      const int width = columns[column - 1].width;
      const KvStatus st =
          NoteFailure(KvSQLGetRowValue(stream, static_cast<int32_t>(column), &type, buffer.data(), &size));
      if (!(st & 1) && st != kNotEnoughSpace) {
        // The value is said after the row; its cell shows that it failed.
        failures += ColumnFailureLine(static_cast<int>(column), st, KvError());
        if (!options.no_projection) PrintCell(out, "ERROR", width, LeftAligned(columns[column - 1].type));
        continue;
      }
      if (options.no_projection) continue;
      std::string text;
      if (ValueText(type, buffer, size, width, out, &text)) PrintCell(out, text, width, LeftAligned(type));
    }
    if (!options.no_projection) std::fputs("\n", out);
    if (!failures.empty()) {
      std::fputs(failures.c_str(), out);
      *failed = true;
    }
  }
  interrupted = 0;
  return rows;
}

// False when the value could not be read (which is printed).
bool PrintCallValue(std::FILE* out) {
  std::vector<char> buffer(kParamBufferSize);
  KvType type = 0;
  KvSize size = static_cast<KvSize>(buffer.size());
  const KvStatus st = NoteFailure(KvSQLGetParamValue(statement, 0, &type, buffer.data(), &size));
  if (!(st & 1) && st != kNotEnoughSpace) {
    std::fputs(FailureLine(st, KvError()).c_str(), out);
    return false;
  }
  // A parameter's list size counts elements, a row's bytes.
  if (ListElementType(type) != 0 && ListElementType(type) != KV_STRING) size *= ListElementSize(ListElementType(type));
  std::string text;
  if (ValueText(type, buffer, size, kCallWidth, out, &text)) {
    std::fprintf(out, "%-*.*s\n", kCallWidth, kCallWidth, text.c_str());
  }
  return true;
}

// False when a row or value of the result could not be read.
bool PrintResult(const ToolOptions& options, std::FILE* out) {
  SqlStatementType kind = 0;
  KvSQLGetStmtType(statement, &kind);
  int rows = 0;
  bool failed = false;
  bool stopped = false;
  if (kind == kKindSelect && Info(kInfoSelection).empty()) {
    KvStream stream = 0;
    if (!(KvSQLOpenStream(&stream, statement) & 1)) return true;
    rows = PrintRows(options, stream, out, &failed, &stopped);
    KvCloseStream(stream);
  }
  // The rows ended in a failure: the statement failed there, its error printed is its last
  // word, and no count line claims the objects.
  if (stopped) return false;
  if (kind == kKindCall || kind == kKindBlock) return PrintCallValue(out);
  std::fputs(ResultLine(kind, Info, rows).c_str(), out);
  return !failed;
}

KvTimestamp Now() {
  KvTimestamp now{};
  KvTimestampGetCurrent(&now);
  return now;
}

void PrintTiming(std::FILE* out, const char* label, const KvTimestamp& at, const KvTimestamp& start) {
  char clock[32] = "";
  KvTimestampPrint(clock, sizeof clock, "%H:%M:%S.%U", &at, 0);
  clock[12] = '\0';
  KvInterval elapsed{};
  KvTimestampDiff(&elapsed, &at, &start);
  char since[32] = "";
  KvIntervalPrint(since, sizeof since, "%M:%S.%U", &elapsed);
  since[9] = '\0';
  std::fprintf(out, "   [TIME] %-20s \t %s \t\tElapsed %s\n", label, clock, since);
}

// False when the statement failed, or its result could not all be read.
bool RunStatement(const ToolOptions& options, const std::string& text, std::FILE* out) {
  const KvTimestamp start = options.timing ? Now() : KvTimestamp{};
  const KvStatus status = NoteFailure(KvSQLExecDirect(statement, text.c_str()));
  const KvTimestamp done = options.timing ? Now() : KvTimestamp{};
  if (!(status & 1)) {
    SqlStatementType kind = 0;
    KvSQLGetStmtType(statement, &kind);
    const std::string error = KvError();
    std::fputs(ErrorLines(status, error.c_str(), kind, Info).c_str(), out);
    return false;
  }
  if (options.quiet) return true;
  const bool read = PrintResult(options, out);
  if (options.timing) {
    const KvTimestamp projected = Now();
    PrintTiming(out, "Start exec:", start, start);
    PrintTiming(out, "Exec done:", done, start);
    PrintTiming(out, "Projection done:", projected, start);
  }
  return read;
}

// Where the statement of `text` begins after blanks and comments; npos when the text
// holds nothing else.
size_t StatementStart(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::strchr(" \t\r\n", text[i]) != nullptr) continue;
    if (text.compare(i, 2, "--") == 0) {
      i = text.find('\n', i);
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i != std::string::npos) ++i;
    } else {
      return i;
    }
    if (i == std::string::npos) break;
  }
  return std::string::npos;
}

// Whether the statement of `text` is a COMMIT. Read from the text: after a lost connection
// the library tells no statement's kind.
bool IsCommit(const std::string& text) {
  const size_t start = StatementStart(text);
  if (start == std::string::npos || strncasecmp(text.c_str() + start, "COMMIT", 6) != 0) return false;
  const unsigned char next = start + 6 < text.size() ? static_cast<unsigned char>(text[start + 6]) : ' ';
  return !std::isalnum(next) && next != '_';
}

// The statement's text up to the end of its first line, for messages.
std::string StatementLine(const std::string& text) {
  const size_t start = StatementStart(text);
  if (start == std::string::npos) return "";
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The word of an input command at the start of a statement's first line: "quit" or
// "help" (first four characters, any case), with the rest of the line.
bool IsCommand(const char* line, const char* word, const char** rest) {
  while (*line == ' ' || *line == '\t') ++line;
  if (strncasecmp(line, word, 4) != 0) return false;
  *rest = line + 4;
  return true;
}

// The display size of -s: a number, where 0 or less gives the default and more than
// kMaxDisplay gives kMaxDisplay, either said on standard error. False for a text that is
// not a number.
bool ReadDisplaySize(const char* text, int* size) {
  char* end = nullptr;
  // A number past the range of long long reads as its limit, still beyond either bound.
  const long long asked = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0') return false;
  if (asked <= 0) {
    *size = kDefaultDisplaySize;
    std::fprintf(stderr, "kv_sql: display size %s is not positive; %d is used\n", text, *size);
  } else if (asked > kMaxDisplay) {
    *size = kMaxDisplay;
    std::fprintf(stderr, "kv_sql: display size %s is more than %d; %d is used\n", text, kMaxDisplay, *size);
  } else {
    *size = static_cast<int>(asked);
  }
  return true;
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // A read that Ctrl+C interrupts goes on; it must not look like the end of input.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

int ReadOptions(int argc, char** argv, ToolOptions& options) {
  static const struct option kLong[] = {
      {"quiet", no_argument, nullptr, 'q'},         {"version", no_argument, nullptr, 'V'},
      {"help", no_argument, nullptr, 'h'},          {"passwd", required_argument, nullptr, 'p'},
      {"size", required_argument, nullptr, 's'},    {"database", required_argument, nullptr, 'd'},
      {"sharedMem", no_argument, nullptr, 'm'},     {"buffer", required_argument, nullptr, 'b'},
      {"time", no_argument, nullptr, 't'},          {"noprojpr", no_argument, nullptr, 'Q'},
      {nullptr, 0, nullptr, 0}};
  kvadmin::AdminState& state = kvadmin::AdminGlobalState();
  optind = 0;
  for (;;) {
    const int opt = getopt_long(argc, argv, "-p:qVhmtQs:d:b:", kLong, nullptr);
    if (opt == -1) break;
    int answer = kvadmin::kAdminContinue;
    switch (opt) {
      case 'd':
        answer = kvadmin::AdminReadDatabase(state, optarg);
        options.has_database = true;
        break;
      case 'p':
        kvadmin::AdminReadPassword(state, optarg);
        kvadmin::AdminHideArgument(optarg);
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'V':
        kvadmin::AdminPrintBanner(stdout);
        return 0;
      case 'h':
        Usage(stdout, argv[0]);
        return 0;
      case 's':
        if (!ReadDisplaySize(optarg, &options.display_size)) {
          // A refusal, like the notes on a size brought into range, goes to standard error.
          std::fprintf(stderr, "Invalid display size:'%s'\n", optarg);
          return 1;
        }
        break;
      case 'm':
        options.shared_memory = true;
        break;
      case 'b':
        options.buffer_kb = std::atoi(optarg);
        if (options.buffer_kb <= 0) {
          std::printf("Invalid buffer size:'%s'\n", optarg);
          return 1;
        }
        break;
      case 't':
        options.timing = true;
        break;
      case 'Q':
        options.no_projection = true;
        break;
      default:
        Usage(stdout, argv[0]);
        return 1;
    }
    if (answer != kvadmin::kAdminContinue) return answer;
  }
  return kvadmin::kAdminContinue;
}

int Connect(const ToolOptions& options) {
  kvadmin::AdminState& state = kvadmin::AdminGlobalState();
  if (!(KvAllocateConnection(&connection) & 1)) return Fail();
  if (options.shared_memory && !(KvSetConnectionOption(connection, kOptionSharedMemory, 1) & 1)) return Fail();
  if (options.buffer_kb != 64) {
    if (!(KvSetConnectionOption(connection, kOptionSendBuffer, options.buffer_kb) & 1) ||
        !(KvSetConnectionOption(connection, kOptionReceiveBuffer, options.buffer_kb) & 1)) {
      return Fail();
    }
  }
  if (!state.user.empty() && state.password.empty()) {
    char password[KVS_USERNAME_BUF];
    const char* answer = kvs_getuserpwd(state.user.c_str(), password, 2);
    state.password = answer != nullptr ? answer : "";
  }
  auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  kvadmin::AdminApplyPort(state);
  KvStatus st = KvConnectDatabase(connection, text(state.host), state.database.c_str(), text(state.user),
                                  text(state.password));
  if (st == kOpDenied) {
    // Users without write rights still read: retry in read-only data access.
    if (!(KvSetConnectionOption(connection, kOptionAccessMode, 1) & 1)) return Fail();
    st = KvConnectDatabase(connection, text(state.host), state.database.c_str(), text(state.user),
                           text(state.password));
  }
  if (!(st & 1)) return Fail();
  if (!(KvSetCurrentConnection(connection) & 1)) return Fail();
  if (!(KvSQLAllocStmt(&statement) & 1)) return Fail();
  return kvadmin::kAdminContinue;
}

void PrintHelp(const char* topic, std::FILE* out) {
  std::string wanted = topic != nullptr ? topic : "";
  while (!wanted.empty() && std::strchr("\t\n ;", wanted.back()) != nullptr) wanted.pop_back();
  const size_t first = wanted.find_first_not_of(" \t");
  wanted = first == std::string::npos ? "" : wanted.substr(first);
  if (wanted.empty()) wanted = "summary";
  std::vector<char> buffer(kHelpSize);
  const KvStatus st = KvSQLGetSQLHelp(wanted.c_str(), buffer.data(), static_cast<KvSize>(buffer.size()));
  if (st & 1) {
    std::fputs(buffer.data(), out);
  } else if (st == kNotImplemented) {
    std::fprintf(out, "No help found for '%s'\n", wanted.c_str());
  } else if (st == kOpDenied) {
    std::fputs("help file not found\n", out);
  } else {
    std::fprintf(out, "Error in opening the help file: %s\n", std::strerror(errno));
  }
}

namespace {

// What a run that lost its connection leaves in the database, on standard error: the
// statements after the loss did not run, the work up to the last COMMIT that succeeded is
// committed and the rest is not, and of a COMMIT that lost its answer nobody here knows.
void ReportLoss(int lost_line, bool lost_commit, int committed_line) {
  std::fprintf(stderr,
               "kv_sql: the connection to the database was lost at the statement of line %d; no statement after "
               "it was run\n",
               lost_line);
  const std::string committed = "the work of the statements up to line " + std::to_string(committed_line) +
                                " (the last COMMIT that succeeded) is committed";
  if (!lost_commit && committed_line == 0) {
    std::fputs("kv_sql: nothing this run did was committed\n", stderr);
  } else if (!lost_commit) {
    std::fprintf(stderr, "kv_sql: %s; the work after it was not committed\n", committed.c_str());
  } else if (committed_line == 0) {
    std::fprintf(stderr,
                 "kv_sql: whether the COMMIT of line %d committed this run's work is not known (its answer was "
                 "lost)\n",
                 lost_line);
  } else {
    std::fprintf(stderr,
                 "kv_sql: %s; whether the COMMIT of line %d committed the work after it is not known (its answer "
                 "was lost)\n",
                 committed.c_str(), lost_line);
  }
}

}  // namespace

LoopEnd RunLoop(const ToolOptions& options, std::FILE* in, std::FILE* out) {
  LineInput input(in, out, !options.quiet);
  std::string text;
  int line_number = 1;
  int depth = 0;
  bool all_ran = true;
  bool held_nul = false;
  int lines_read = 0;       // lines of the input so far
  int first_line = 0;       // the input line where the statement being read begins
  int committed_line = 0;   // first line of the last COMMIT that succeeded; 0: none
  for (;;) {
    const char* line = input.Read(Prompt(line_number));
    if (line == nullptr) break;
    ++lines_read;
    if (line_number == 1) first_line = lines_read;
    if (line_number == 1) {
      const char* rest = nullptr;
      if (line[0] == '\n' || line[0] == '\0') continue;
      if (IsCommand(line, "quit", &rest)) break;
      if (IsCommand(line, "help", &rest)) {
        PrintHelp(rest, out);
        std::fflush(out);
        continue;
      }
    }
    text += line;
    held_nul = held_nul || input.held_nul();
    ++line_number;
    if (KvSQLIsCompoundBEGIN(line)) ++depth;
    if (KvSQLIsCompoundEND(line)) --depth;
    if (depth < 1 && KvSQLEndOfSQLStmt(line)) {
      if (held_nul) {
        // SQL text cannot hold a NUL byte: the statement would not be the one written.
        std::fflush(out);
        std::fprintf(stderr, "kv_sql: a statement holds a NUL byte and was not run: %s\n", StatementLine(text).c_str());
        all_ran = false;
      } else {
        const bool ran = RunStatement(options, text, out);
        all_ran = all_ran && ran;
        if (ran && IsCommit(text)) committed_line = first_line;
        if (connection_lost) {
          std::fflush(out);
          ReportLoss(first_line, !ran && IsCommit(text), committed_line);
          return LoopEnd::kConnectionLost;
        }
      }
      std::fflush(out);
      text.clear();
      held_nul = false;
      line_number = 1;
      depth = 0;
    }
  }
  if (input.read_error() != 0) {
    std::fflush(out);
    std::fprintf(stderr, "kv_sql: the input could not be read: %s\n", std::strerror(input.read_error()));
    return LoopEnd::kNotAllRan;
  }
  if (StatementStart(text) != std::string::npos) {
    std::fflush(out);
    std::fprintf(stderr, "kv_sql: the input ended inside a statement (no ';' ends it); it was not run: %s\n",
                 StatementLine(text).c_str());
    all_ran = false;
  }
  return all_ran ? LoopEnd::kAllRan : LoopEnd::kNotAllRan;
}

int Finish() {
  if (connection == 0) return 0;
  if (statement != 0) KvSQLFreeStmt(statement);
  KvConnectionState state = INITED;
  if (!(KvGetConnectionState(&state) & 1)) return Fail();
  if (state != CONNECTED) {
    if (KvAbortTransaction() & 1) {
      std::fflush(stdout);
      std::fputs("kv_sql: the input ended inside a transaction; it was rolled back (COMMIT keeps changes)\n",
                 stderr);
    } else if (!(KvEndVersionAccess() & 1)) {
      return Fail();
    }
  }
  if (!(KvNoCurrentConnection() & 1)) return Fail();
  if (!(KvDisconnectDatabase(connection) & 1)) return Fail();
  if (!(KvFreeConnection(connection) & 1)) return Fail();
  connection = 0;
  return 0;
}

}  // namespace kvsqltool
