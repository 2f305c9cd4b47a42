// kv_file: adds, extends, lists and removes the data files of a running database.
#include <algorithm>
#include <cstdio>
#include <string>

#include "kvadmin/commands.h"
#include "kvrpc/kvs_ops.h"

namespace {

using kvadmin::AdminGlobalState;
using kvadmin::AdminHandlerOptions;
using kvadmin::AdminState;
using kvadmin::kAdminContinue;

// Administrative operations a data-file change runs as.
constexpr uint32_t kAdmFileCreate = 2;
// Each operation has a bit of its own. Change hands the value to the wait call, so it must match
// the request made by the callback.
constexpr uint32_t kAdmFileRemove = 4;
constexpr uint32_t kAdmFileResize = 8;

// Makes one data-file change and, unless -a, waits until the server has made it.
template <typename Call>
int Change(uint32_t operation, Call call) {
  // The request and the wait share one connection. Add, Extend and Remove differ only in the call
  // they pass in and the operation they name.
  AdminState& state = AdminGlobalState();
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    const KvStatus status = call();
    // A failed request started nothing to wait for, so its status goes straight back. A wait_mode
    // of 0, neither asked for nor declined, still waits.
    if (!KV_STS_SUCCESS(status) || state.wait_mode < 0) return status;
    return kvs_wait_for_adm_operation(operation);
  });
}

// The pointers refer to the text in argv and own nothing. A null pointer means the option was not
// given.
struct FileOptions {
  const char* file = nullptr;
  const char* mirror = nullptr;
  const char* size = nullptr;
  bool any = false;
};

// Shared by add, extend and remove. The zero entry at the end is what stops getopt_long.
const struct option kFileOptions[] = {{"file", required_argument, nullptr, 'f'},
                                      {"mirror", required_argument, nullptr, 'm'},
                                      {"size", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};

// Reads -f, -m and -s as `option_string` allows; the usage line when a required one is
// missing (exit 1), else kAdminContinue.
int ReadFileOptions(int argc, char** argv, const char* option_string, const char* usage_line, bool needs_size,
                    FileOptions* options) {
  // The callback only records values and never stops the reading, so the last of a repeated option
  // counts. Missing options can be judged only after the whole line is read.
  const int answer = AdminHandlerOptions(argc, argv, option_string, kFileOptions, usage_line,
                                         [&](int opt, const char* value) {
                                           options->any = true;
                                           if (opt == 'f') options->file = value;
                                           if (opt == 'm') options->mirror = value;
                                           if (opt == 's') options->size = value;
                                           return kAdminContinue;
                                         });
  if (answer != kAdminContinue) return answer;
  // The mirror is not tested, since no command requires it. A size is required only where
  // needs_size says so, which spares remove from asking for one.
  if (!options->any || options->file == nullptr || (needs_size && options->size == nullptr)) {
    std::fprintf(AdminGlobalState().out, "usage: %s%s", argv[0], usage_line);
    return 1;
  }
  return kAdminContinue;
}

// Also answers to "make". Without -m the mirror stays null and is passed on that way.
int Add(int argc, char** argv) {
  FileOptions options;
  const int answer =
      ReadFileOptions(argc, argv, "-f:m:s:h", " -f <file> [-m <mirror file>] -s <size>\n", true, &options);
  if (answer != kAdminContinue) return answer;
  // The option texts are captured by reference and the size text is converted inside the callback.
  // This works because Change runs the callback before this frame ends.
  return Change(kAdmFileCreate, [&] {
    return kvs_silo_make(options.file, options.mirror, static_cast<uint32_t>(kvadmin::AdminReadSize(options.size)));
  });
}

// Takes no mirror option: the file is named by -f alone, and the size goes to the server as read,
// with no sum made here with the present size.
int Extend(int argc, char** argv) {
  FileOptions options;
  const int answer = ReadFileOptions(argc, argv, "-f:s:h", " -f <file> -s <size>\n", true, &options);
  if (answer != kAdminContinue) return answer;
  return Change(kAdmFileResize, [&] {
    return kvs_silo_modify_size(options.file, static_cast<uint32_t>(kvadmin::AdminReadSize(options.size)));
  });
}

// Serves "remove", "delete" and "unmake". It passes false for needs_size, so only the file name is
// demanded.
int Remove(int argc, char** argv) {
  FileOptions options;
  const int answer = ReadFileOptions(argc, argv, "-f:h", " -f <file>\n", false, &options);
  if (answer != kAdminContinue) return answer;
  return Change(kAdmFileRemove, [&] { return kvs_silo_unmake(options.file); });
}

// Display units of the list.
struct Unit {
  // Printed beside the SIZE, USED and FREE headings.
  char letter = 'K';
  // Kilobytes in one display unit, as the server reports sizes in kilobytes: 1024 for megabytes,
  // 1048576 for gigabytes.
  double divisor = 1;
  // Makes PrintRow replace the scaled figures by shares of 100.
  bool percent = false;
  // Independent of the unit, so changing the unit must carry it over.
  bool graph = false;
};

// The bar graph of used against size: 24 marks and a closing ':'.
void PrintBar(std::FILE* out, double used, double size) {
  // A file of size 0 counts as full, which also avoids dividing by zero.
  const double ratio = size > 0 ? used / size : 1.0;
  // Mark i is drawn when the ratio times 24 exceeds i. Half used gives 12 marks, 1 percent gives
  // 0.24 and so still one mark, and anything above full stops at 24.
  for (int i = 0; i < 24; ++i) std::fputc(ratio * 24 > i ? '=' : '.', out);
  std::fputc(':', out);
  std::fflush(out);
}

// Expects kilobytes and scales them itself. In megabytes, 4096 with 1024 used prints 4, 1 and 3;
// in percent the same file prints 100, 25 and 75.
void PrintRow(std::FILE* out, const Unit& unit, int number, const char* name, double size_kb, double used_kb) {
  double size = size_kb / unit.divisor;
  double used = used_kb / unit.divisor;
  if (unit.percent) {
    // Computed from the raw kilobytes. A size of 0 shows as 100 percent used, in line with the
    // full bar of PrintBar.
    used = size_kb == 0 ? 100 : used_kb * 100 / size_kb;
    size = 100;
  }
  // Data that outgrew a file show as more used than its size, never as negative free space.
  std::fprintf(out, "%3d:%-42s:%10.0f:%10.0f:%10.0f:", number, name, size, used, std::max(size - used, 0.0));
  // The bar needs only the ratio, so it takes the kilobytes whatever unit the columns use.
  if (unit.graph) PrintBar(out, used_kb, size_kb);
  std::fputc('\n', out);
}

int List(int argc, char** argv) {
  static const struct option kLong[] = {
      {"giga", no_argument, nullptr, 'g'},    {"mega", no_argument, nullptr, 'm'},
      {"kilo", no_argument, nullptr, 'k'},    {"percent", no_argument, nullptr, '%'},
      {"graph", no_argument, nullptr, 'p'},   {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  Unit unit;
  const int answer = AdminHandlerOptions(
      argc, argv, "-tgmkbp%h", kLong,
      " [-gmk%ph]\n  -g, --giga     sizes in gigabytes\n  -m, --mega     sizes in megabytes\n"
      "  -k, --kilo     sizes in kilobytes (default)\n  -%, --percent  used space in percent of the size\n"
      "  -p, --graph    bar graph of the used space\n  -h, --help     display this help and exit\n",
      [&](int opt, const char*) {
        // Each unit replaces the whole struct but copies graph, so "-p -m" and "-m -p" give the
        // same result. Of several units the last one wins.
        switch (opt) {
          case 'g': unit = Unit{'G', 1048576, false, unit.graph}; break;
          case 'm': unit = Unit{'M', 1024, false, unit.graph}; break;
          case 'k': unit = Unit{'K', 1, false, unit.graph}; break;
          case '%': unit = Unit{'%', 1, true, unit.graph}; break;
          case 'p': unit.graph = true; break;
        }
        return kAdminContinue;
      });
  if (answer != kAdminContinue) return answer;
  AdminState& state = AdminGlobalState();
  std::FILE* out = state.out;
  return kvadmin::AdminWithConnection(state, "kvsoper", [&] {
    // The title line is dropped when verbosity is below 0; the table itself is printed at every
    // level.
    if (state.verbosity >= 0) {
      int32_t now = 0;
      const KvStatus status = kvs_time(&now);
      if (!KV_STS_SUCCESS(status)) {
        // The time only decorates the title, so a failure is reported and the list goes on with
        // time 0.
        kvadmin::AdminPrintStatus(state, status);
        now = 0;
      }
      std::fprintf(out, "List of files for database %s at time %ld\n", state.database_argument.c_str(),
                   static_cast<long>(now));
    }
    // The headings print the letter as a string, hence the terminator. Each heading is a blank
    // plus widths 6 and 3, which matches the 10-wide numbers of PrintRow.
    const char letter[2] = {unit.letter, '\0'};
    std::fprintf(out, "%3s:%-42s: %6s%3s: %6s%3s: %6s%3s:\n", "ID", "FILE", "SIZE", letter, "USED", letter, "FREE",
                 letter);
    // The sums are kept as double, so adding up many 32-bit sizes cannot overflow an int32_t.
    double total_size = 0;
    double total_used = 0;
    int count = 0;
    // The number is both the position and the answer: 0 asks for the first file, each call
    // replaces it with the next file's number, and 0 coming back ends the list. It must therefore
    // outlive the loop body, unlike the other outputs, which start afresh each round.
    for (int32_t number = 0;;) {
      int32_t cursor = 0;
      char path[256] = {};
      int32_t size_kb = 0;
      int32_t used_kb = 0;
      const KvStatus status = kvs_silo_enum(&number, &cursor, path, &size_kb, &used_kb);
      if (!KV_STS_SUCCESS(status)) return status;
      // Tested before counting, so the closing answer adds no row and no file to the totals.
      if (number == 0) break;
      ++count;
      total_size += size_kb;
      total_used += used_kb;
      PrintRow(out, unit, number, path, size_kb, used_kb);
    }
    std::fputc('\n', out);
    // The ID column holds the number of files here. In percent mode the share comes from the sums,
    // not from an average of the rows: 100 of 1000 and 900 of 3000 give 25.
    PrintRow(out, unit, count, "Total", total_size, total_used);
    return KvStatus{1};
  });
}

const kvadmin::AdminCommand kCommands[] = {
    {"add", Add},       {"make", Add},      {"extend", Extend},   {"remove", Remove},
    {"delete", Remove}, {"unmake", Remove}, {"list", List},
};

}  // namespace

// The help text shows one name per command, while kCommands also holds the aliases "make",
// "delete" and "unmake".
int main(int argc, char** argv) {
  return kvadmin::AdminProgramMain(
      "kv_file", "-p::sav::qVhd:", "-d [user:]dbname[@host[:port]] [-savqVph] <command> [-h]...",
      {"extend             Extend file capacity", "add                Add a new file",
       "list               List file informations", "remove             Remove a file"},
      kCommands, sizeof kCommands / sizeof kCommands[0], argc, argv);
}
