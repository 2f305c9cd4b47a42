// The file-backed settings store: lookup, and atomic rewrite under a lock.
#include "kvplatform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace kv::platform {
namespace {

// Keeps settings as name=value lines in one text file and looks names up without regard to ASCII
// case. Reads load the whole file, split it into lines and scan them from the top. Writes go
// through RewriteStore, which takes the process mutex, then the directory lock, reads the file,
// lets a callback edit the lines and renames a new file over the old one. Readers take no lock:
// the rename gives them either the old file or the new one. Comments, blank lines and other lines
// without a setting pass through a rewrite unchanged.
constexpr char kDefaultStorePath[] = "/etc/korvane/registry";

// Serialises writers inside the process; the directory lock keeps other
// processes out.
std::mutex g_write_mutex;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded, so bytes outside ASCII must match exactly. The size check comes first
// because the loop indexes b by a's length.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// An empty prefix matches every name: ListSettings then lists the whole store, while
// RemoveSettingsWithPrefix refuses it.
bool StartsWithIgnoringCase(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && SameNameIgnoringCase(name.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and lives no longer than that text. A carriage
// return is dropped only at the end, where a CRLF file leaves one.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One line of the store file, without its line end.
struct StoreLine {
  // The raw line, carriage return included; rewrites copy this field, so untouched lines keep
  // their spacing.
  std::string text;
  // Stays false for blank lines, comments, lines without '=' and lines with an empty name. Lookups
  // and removals must test it before using name or value.
  bool has_setting = false;
  std::string name;
  std::string value;
};

// Splits at the first '=', so "a=b=c" has the value "b=c". The name is trimmed but the value keeps
// its blanks and loses just one trailing carriage return: "  Port = 80\r" gives "Port" and " 80".
void ParseLine(StoreLine* line) {
  std::string_view text(line->text);
  std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty() || trimmed.front() == '#') return;
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = TrimBlanks(text.substr(0, eq));
  if (name.empty()) return;
  std::string_view value = text.substr(eq + 1);
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  line->has_setting = true;
  line->name = name;
  line->value = value;
}

// Reads the whole store, bounded by kSettingsStoreMaxBytes. 0 or an errno.
int ReadStoreFile(const std::string& path, std::string* contents, struct stat* info) {
  // Non-blocking, so a FIFO or device named as the store cannot hang us.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  int error = 0;
  // The status comes from the open descriptor, so it describes the very file being read even if a
  // writer renames a new one over the path. RewriteStore reuses its mode.
  if (::fstat(fd, info) != 0) {
    error = errno;
  } else if (!S_ISREG(info->st_mode)) {
    // EISDIR is reported for anything that is not a regular file, not just for directories.
    error = EISDIR;
  } else if (static_cast<unsigned long long>(info->st_size) > kSettingsStoreMaxBytes) {
    error = EFBIG;
  } else {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      // st_size was only a snapshot, so the limit is checked again before each append. A file of
      // exactly the limit is still accepted.
      if (contents->size() + static_cast<size_t>(got) > kSettingsStoreMaxBytes) {
        error = EFBIG;  // grew while being read
        break;
      }
      contents->append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return error;
}

// Splits the contents into lines; a last line without a line end counts.
std::vector<StoreLine> SplitLines(const std::string& contents) {
  std::vector<StoreLine> lines;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    StoreLine& line = lines.emplace_back();
    line.text = contents.substr(start, end - start);
    ParseLine(&line);
    // Skips the line end. "a\n\nb\n" gives "a", "" and "b", with no extra empty line after the
    // final line end; without one, start passes the size and the loop stops.
    start = end + 1;
  }
  return lines;
}

// Accepts only names that ParseLine would read back unchanged: an '=' would end the name early, a
// leading '#' would make the line a comment, and outer blanks would be trimmed away.
bool ValidName(std::string_view name) {
  if (name.empty() || TrimBlanks(name) != name || name.front() == '#') return false;
  return name.find_first_of("=\n\r") == std::string_view::npos;
}

// A line break would split the value into a second line of the store. An '=' is fine, as parsing
// splits at the first one.
bool ValidValue(std::string_view value) { return value.find_first_of("\n\r") == std::string_view::npos; }

// "/etc/korvane/registry" gives "/etc/korvane", "/registry" gives "/", and a bare "registry" gives
// ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int WriteFileContents(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // A write may take only part of the data; the next round resumes after the bytes already
    // taken.
    done += static_cast<size_t>(put);
  }
  return 0;
}

// Writes contents to a temporary file beside path, syncs it and renames it
// over path; the directory is synced so the rename survives a crash.
int ReplaceStoreFile(const std::string& path, const std::string& contents, mode_t mode, int dir_fd) {
  // Sharing the directory keeps both names on one filesystem, which rename needs. mkostemp fills
  // in the X's in place, so temp then holds the real name.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = WriteFileContents(fd, contents);
  // mkostemp creates the file with mode 0600, so the old permissions are put back; the mask strips
  // the file type bits from st_mode.
  if (error == 0 && ::fchmod(fd, mode & 07777) != 0) error = errno;
  // The data must reach the disk before the rename, or a crash could leave the store's name on an
  // incomplete file.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  ::fsync(dir_fd);
  return 0;
}

// Holds an exclusive lock on the store's directory for its lifetime.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& dir) {
    // The directory is locked rather than the store file, because each rewrite replaces that file
    // and a lock on it would stay with the old one.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    // Waits without a time limit for another holder; only a signal restarts the call.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  int error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Reads the store, lets edit change its lines, and writes the result back.
// edit returns false when there is nothing to write (the name was missing).
template <typename Edit>
SettingsWriteResult RewriteStore(Edit edit) {
  // Both locks are held from before the read until after the rename, so no cooperating writer's
  // change can slip in between and be lost.
  std::lock_guard<std::mutex> guard(g_write_mutex);
  const std::string path = SettingsStorePath();
  DirectoryLock lock(DirectoryOf(path));
  if (lock.error() != 0) return {SettingsWrite::kCannotOpen, lock.error()};
  std::string contents;
  struct stat info {};
  int error = ReadStoreFile(path, &contents, &info);
  // A store that does not exist ends here with ENOENT, so writing a setting never creates the
  // file.
  if (error != 0) return {SettingsWrite::kCannotOpen, error};
  std::vector<std::string> out;
  if (!edit(SplitLines(contents), &out)) return {SettingsWrite::kMissing, 0};
  std::string joined;
  for (const std::string& line : out) {
    joined += line;
    joined += '\n';
  }
  error = ReplaceStoreFile(path, joined, info.st_mode, lock.fd());
  if (error != 0) return {SettingsWrite::kFailed, error};
  return {SettingsWrite::kDone, 0};
}

// The store's lines; 0 or the errno of the failed read.
int ReadStoreLines(std::vector<StoreLine>* lines) {
  std::string contents;
  struct stat info {};
  const int error = ReadStoreFile(SettingsStorePath(), &contents, &info);
  if (error == 0) *lines = SplitLines(contents);
  return error;
}

// Drops every setting line whose name matches; false (nothing written) when none does.
template <typename Match>
SettingsWriteResult RemoveLines(Match matches) {
  return RewriteStore([&](const std::vector<StoreLine>& lines, std::vector<std::string>* out) {
    bool removed = false;
    for (const StoreLine& line : lines) {
      // Every matching line goes, so duplicates of a name cannot resurface after a removal.
      if (line.has_setting && matches(line.name)) {
        removed = true;
      } else {
        out->push_back(line.text);
      }
    }
    return removed;
  });
}

}  // namespace

std::string SettingsStorePath() {
  const char* path = std::getenv("KORVANE_REGISTRY");
  // An empty variable counts as unset. The environment is consulted on every call, so the path is
  // not cached.
  if (path != nullptr && path[0] != '\0') return path;
  return kDefaultStorePath;
}

SettingsReadResult ReadSetting(std::string_view name) {
  SettingsReadResult result;
  std::vector<StoreLine> lines;
  result.error = ReadStoreLines(&lines);
  if (result.error != 0) {
    result.lookup = SettingsLookup::kCannotOpen;
    return result;
  }
  for (const StoreLine& line : lines) {
    // The first matching line wins when a name occurs more than once.
    if (line.has_setting && SameNameIgnoringCase(line.name, name)) {
      result.lookup = SettingsLookup::kFound;
      result.value.assign(line.value);
      return result;
    }
  }
  result.lookup = SettingsLookup::kMissing;
  return result;
}

SettingsWriteResult WriteSetting(std::string_view name, std::string_view value) {
  if (!ValidName(name) || !ValidValue(value)) return {SettingsWrite::kInvalid, EINVAL};
  return RewriteStore([&](const std::vector<StoreLine>& lines, std::vector<std::string>* out) {
    std::string replacement = std::string(name) + "=" + std::string(value);
    bool written = false;
    for (const StoreLine& line : lines) {
      if (line.has_setting && SameNameIgnoringCase(line.name, name)) {
        // The new line takes the place of the first match, in the caller's spelling, and later
        // duplicates are dropped. Setting "Port" to "81" turns "port = 80" into "Port=81".
        if (!written) out->push_back(replacement);
        written = true;
      } else {
        out->push_back(line.text);
      }
    }
    if (!written) out->push_back(replacement);
    return true;
  });
}

SettingsWriteResult RemoveSetting(std::string_view name) {
  if (!ValidName(name)) return {SettingsWrite::kInvalid, EINVAL};
  return RemoveLines([&](std::string_view line_name) { return SameNameIgnoringCase(line_name, name); });
}

SettingsListResult ListSettings(std::string_view prefix) {
  SettingsListResult result;
  std::vector<StoreLine> lines;
  result.error = ReadStoreLines(&lines);
  if (result.error != 0) {
    result.lookup = SettingsLookup::kCannotOpen;
    return result;
  }
  std::unordered_set<std::string> seen;  // folded names already listed
  for (const StoreLine& line : lines) {
    if (!line.has_setting || !StartsWithIgnoringCase(line.name, prefix)) continue;
    std::string folded = line.name;
    for (char& c : folded) c = FoldAscii(c);
    // Only the first line of each name is listed, the same one ReadSetting would return, and it
    // keeps the spelling it has in the file.
    if (seen.insert(std::move(folded)).second) result.entries.emplace_back(line.name, line.value);
  }
  result.lookup = result.entries.empty() ? SettingsLookup::kMissing : SettingsLookup::kFound;
  return result;
}

SettingsWriteResult RemoveSettingsWithPrefix(std::string_view prefix) {
  // An empty prefix would match, and so remove, every setting.
  if (prefix.empty()) return {SettingsWrite::kInvalid, EINVAL};
  return RemoveLines([&](std::string_view line_name) { return StartsWithIgnoringCase(line_name, prefix); });
}

}  // namespace kv::platform
