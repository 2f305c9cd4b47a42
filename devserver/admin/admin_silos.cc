// The data files of the database: creating, resizing, removing and listing
// them. Each change is made on disk and in the database's configuration file,
// so that it outlives the server.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "admin_state.h"
#include "backup_state.h"
#include "kvbase/cfgdirs.h"
#include "kvbase/cfgfile.h"
#include "kvs_errors.h"
#include "operations.h"
#include "server.h"

namespace kvs {

namespace {

// 64 bits wide so that sizes multiplied by it do not wrap: 5,000,000 KB is 5,120,000,000 bytes,
// more than 32 bits hold.
constexpr uint64_t kKilobyte = 1024;

// The expanded absolute form of a path a client sent; empty when it has none.
std::string ServerPath(const std::string& path) {
  // A path that is still relative after expansion is refused, since it would depend on the
  // server's working directory.
  char expanded[CFG_PATH_SIZE] = {};
  if (path.empty() || !cfg_expand_siloname(path.c_str(), expanded) || expanded[0] != '/') return std::string();
  return expanded;
}

// Creates a new file of `size_kb` kilobytes; never overwrites one.
KvStatus CreateFile(const std::string& path, uint32_t size_kb) {
  // O_EXCL makes the check for an existing file and the creation one step. It also means that the
  // unlink below can only hit a file made here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Failure(errno == EEXIST ? STS_KVS_FILEEXISTS : STS_KVS_FILECREATERR);
  // ftruncate sets the length without writing data, and fsync makes the new file's state durable
  // before the configuration file names it.
  const bool made = ::ftruncate(fd, static_cast<off_t>(size_kb * kKilobyte)) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (made) return kSuccess;
  ::unlink(path.c_str());
  return Failure(STS_KVS_FILECREATERR);
}

KvStatus ResizeFile(const std::string& path, uint32_t size_kb) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // A listed file that is not on disk counts as resized, so the change then goes into the
  // configuration alone.
  if (fd < 0) return errno == ENOENT ? kSuccess : Failure(STS_KVS_FILEEXTENDERR);
  const bool done = ::ftruncate(fd, static_cast<off_t>(size_kb * kKilobyte)) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  return done ? kSuccess : Failure(STS_KVS_FILEEXTENDERR);
}

// Bytes the store keeps in its directory.
uint64_t StoreBytes(const std::string& directory) {
  uint64_t bytes = 0;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Only names that begin with this prefix count; other files in the directory add nothing to
    // the use.
    if (std::strncmp(entry->d_name, "kvstore.", 8) != 0) continue;
    struct stat info {};
    if (::stat((directory + "/" + entry->d_name).c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
  }
  ::closedir(dir);
  return bytes;
}

// Whether a data file of `size_kb` kilobytes is one the configuration file accepts:
// room for the least number of pages a data file has.
bool AcceptedSize(const Server& server, uint32_t size_kb) {
  constexpr uint64_t kMinFilePages = 400;
  // Never less than 1, so a page size below 1 KB cannot lead to a division by zero. With pages of
  // 8192 bytes this is 8, and the least size is 3200 KB: 3199 / 8 is 399 and is refused.
  const uint64_t page_kb = std::max<uint64_t>(server.settings().page_size / kKilobyte, 1);
  // The upper bound is there because Make and Resize pass the size to the configuration functions
  // as an int32_t.
  return size_kb <= INT32_MAX && size_kb / page_kb >= kMinFilePages;
}

// Runs one data-file change as the administrative operation `op`.
template <typename Change>
KvStatus AsOperation(Server& server, uint32_t op, const Change& change) {
  AdminOperations& operations = server.administration().operations;
  // A second change of the same kind is refused, not queued. Changes of different kinds can both
  // get past this point; the mutex in DataFiles then runs them one after the other.
  if (!operations.Begin(op)) return Failure(STS_KVS_MODIFYACTIVE);
  const KvStatus status = change();
  // Each successful Begin needs its End: without it, clients waiting for this kind would stay
  // blocked and later changes of the kind would be refused. The status is kept for those who wait.
  operations.End(op, status);
  return status;
}

KvStatus SiloMake(ServerCall& call) {
  Server& server = call.server;
  return AsOperation(server, kAdmFileCreate, [&] {
    return server.administration().files.Make(server, call.Text(0), call.Text(1), call.Value(2));
  });
}

KvStatus SiloModifySize(ServerCall& call) {
  Server& server = call.server;
  return AsOperation(server, kAdmFileResize,
                     [&] { return server.administration().files.Resize(server, call.Text(0), call.Value(1)); });
}

KvStatus SiloUnmake(ServerCall& call) {
  Server& server = call.server;
  return AsOperation(server, kAdmFileRemove,
                     [&] { return server.administration().files.Remove(server, call.Text(0)); });
}

// (in-out file number, in-out cursor, -> path, size, used). Number 0 begins;
// the answer's number is the file's, 0 after the last. A mirrored file is answered
// twice with its number: first the file, then (cursor 1) its mirror. While a backup
// volume is written, it follows the files under number kVolumeEntry, named as its
// writer named the device, with its size and the part written so far.
KvStatus SiloEnum(ServerCall& call) {
  constexpr uint32_t kMirrorNext = 1;
  constexpr uint32_t kVolumeEntry = 255;
  uint32_t after = 0;
  uint32_t cursor = 0;
  if (!call.Int(0, &after)) return Failure(STS_KVS_NULLPTR);
  call.Int(1, &cursor);
  uint32_t number = 0;
  DataFiles::File file;
  uint32_t used_kb = 0;
  // For a mirror the search steps back one, so that it finds the same file again. With file 1
  // mirrored, (0, 0) answers file 1 with cursor 1, (1, 1) answers its mirror with cursor 0, and
  // (1, 0) goes on to file 2.
  const bool mirror = cursor == kMirrorNext && after > 0;
  if (after < kVolumeEntry &&
      call.server.administration().files.Next(call.server, mirror ? after - 1 : after, &number, &file, &used_kb)) {
    const std::string& path = mirror ? file.mirror : file.path;
    call.SetInt(0, number);
    call.SetInt(1, !mirror && !file.mirror.empty() ? kMirrorNext : 0);
    call.SetBytes(2, path.c_str(), path.size() + 1);
    call.SetInt(3, file.size_kb);
    call.SetInt(4, used_kb);
    return kSuccess;
  }
  // Reached when no file follows. A caller that hands back kVolumeEntry gets neither a file nor a
  // volume, so the listing ends even while the volume is still being written.
  const std::optional<VolumeInProgress> volume =
      after < kVolumeEntry ? VolumeBeingWritten(call.server) : std::nullopt;
  if (!volume) {
    call.SetInt(0, 0);
    call.SetInt(1, 0);
    return kSuccess;
  }
  // At most 255 characters, so the answer with its NUL takes no more than 256 bytes.
  const std::string path = volume->device.substr(0, 255);
  call.SetInt(0, kVolumeEntry);
  call.SetInt(1, 0);
  call.SetBytes(2, path.c_str(), path.size() + 1);
  call.SetInt(3, volume->size_kb);
  call.SetInt(4, volume->written_kb);
  return kSuccess;
}

}  // namespace

// The caller holds mutex_, as for the other methods named Locked. The list is read once and then
// kept up to date by Make, Resize and Remove; a failed read leaves loaded_ false, so the next call
// tries again.
KvStatus DataFiles::LoadLocked(Server& server) {
  if (loaded_) return kSuccess;
  const KvStatus read = cfg_read_config_file(server.settings().config_name.c_str(), nullptr);
  if (!KV_STS_SUCCESS(read)) return read;
  for (const kv::ConfigDataFile& file : kv::ConfigDataFiles()) {
    // A negative size in the configuration becomes 0, since the cast alone would turn it into a
    // huge one.
    files_.push_back(File{file.path, file.mirror, static_cast<uint32_t>(std::max<int32_t>(file.size_kb, 0))});
  }
  loaded_ = true;
  return kSuccess;
}

// Spreads the store's size, rounded up to whole kilobytes, over the files in list order. With
// files of 5000, 4000 and 4000 KB, a store of 6000 KB gives 5000, 1000 and 0; one of 15000 KB
// gives 5000, 4000 and 6000.
std::vector<uint32_t> DataFiles::UsedLocked(Server& server) const {
  uint64_t left = (StoreBytes(server.store_directory()) + kKilobyte - 1) / kKilobyte;
  std::vector<uint32_t> used;
  for (size_t i = 0; i < files_.size(); ++i) {
    // What does not fit anywhere shows in the last file.
    const uint64_t here = i + 1 == files_.size() ? left : std::min<uint64_t>(left, files_[i].size_kb);
    used.push_back(static_cast<uint32_t>(std::min<uint64_t>(here, UINT32_MAX)));
    left -= here;
  }
  return used;
}

// Matches the path as listed or in its expanded form, so different spellings find the same file.
// Mirrors are not searched. The iterator holds only until files_ changes.
std::vector<DataFiles::File>::iterator DataFiles::FindLocked(const std::string& path) {
  const std::string wanted = ServerPath(path);
  return std::find_if(files_.begin(), files_.end(), [&](const File& file) {
    return file.path == path || (!wanted.empty() && ServerPath(file.path) == wanted);
  });
}

KvStatus DataFiles::Make(Server& server, const std::string& path, const std::string& mirror, uint32_t size_kb) {
  std::lock_guard<std::mutex> lock(mutex_);
  KvStatus status = LoadLocked(server);
  if (!KV_STS_SUCCESS(status)) return status;
  const std::string file = ServerPath(path);
  const std::string copy = mirror.empty() ? std::string() : ServerPath(mirror);
  // A mirror that was asked for must expand to a usable path and differ from the file itself; it
  // is not silently dropped.
  if (file.empty() || (!mirror.empty() && (copy.empty() || copy == file))) return Failure(STS_KVS_NOSUCHFILE);
  if (!AcceptedSize(server, size_kb)) return Failure(STS_KVS_INVFILESPACE);
  if (FindLocked(file) != files_.end() || (!copy.empty() && FindLocked(copy) != files_.end())) {
    return Failure(STS_KVS_FILEEXISTS);
  }
  // The order is disk, configuration, list, and each failure undoes the disk steps before it. The
  // configuration thus never gains a file that could not be created, and a refused request leaves
  // no new files behind.
  status = CreateFile(file, size_kb);
  if (KV_STS_SUCCESS(status) && !copy.empty()) {
    status = CreateFile(copy, size_kb);
    if (!KV_STS_SUCCESS(status)) ::unlink(file.c_str());
  }
  if (!KV_STS_SUCCESS(status)) return status;
  status = cfg_setconfig_silo(server.settings().config_name.c_str(), file.c_str(),
                              copy.empty() ? nullptr : copy.c_str(), static_cast<int32_t>(size_kb), 'K');
  if (!KV_STS_SUCCESS(status)) {
    ::unlink(file.c_str());
    if (!copy.empty()) ::unlink(copy.c_str());
    return status;
  }
  files_.push_back(File{file, copy, size_kb});
  server.log().Line("Data file " + file + " created (" + std::to_string(size_kb) + " KB)");
  return kSuccess;
}

KvStatus DataFiles::Resize(Server& server, const std::string& path, uint32_t size_kb) {
  std::lock_guard<std::mutex> lock(mutex_);
  KvStatus status = LoadLocked(server);
  if (!KV_STS_SUCCESS(status)) return status;
  const auto it = FindLocked(path);
  if (it == files_.end()) return Failure(STS_KVS_NOSUCHFILE);
  if (!AcceptedSize(server, size_kb)) return Failure(STS_KVS_INVFILESPACE);
  const size_t index = static_cast<size_t>(it - files_.begin());
  // A file the store fills has a use equal to its size, so it cannot shrink at all; one with 1000
  // of its 4000 KB in use can go down to 1000 if AcceptedSize allows it.
  if (size_kb < UsedLocked(server)[index]) return Failure(STS_KVS_INVFILESPACE);
  status = ResizeFile(ServerPath(it->path), size_kb);
  if (KV_STS_SUCCESS(status) && !it->mirror.empty()) status = ResizeFile(ServerPath(it->mirror), size_kb);
  if (!KV_STS_SUCCESS(status)) return status;
  // The configuration is given the path as the list spells it, while the disk calls take the
  // expanded form.
  status = cfg_setconfig_silo(server.settings().config_name.c_str(), it->path.c_str(),
                              it->mirror.empty() ? nullptr : it->mirror.c_str(), static_cast<int32_t>(size_kb), 'K');
  if (!KV_STS_SUCCESS(status)) return status;
  it->size_kb = size_kb;
  server.log().Line("Data file " + it->path + " resized to " + std::to_string(size_kb) + " KB");
  return kSuccess;
}

KvStatus DataFiles::Remove(Server& server, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  KvStatus status = LoadLocked(server);
  if (!KV_STS_SUCCESS(status)) return status;
  const auto it = FindLocked(path);
  if (it == files_.end()) return Failure(STS_KVS_NOSUCHFILE);
  // A file that holds data stays, and so does the first: the store lives beside it.
  const size_t index = static_cast<size_t>(it - files_.begin());
  // Use fills the files in order, so a file with none has only unused files after it, and taking
  // it out moves no data.
  if (index == 0 || UsedLocked(server)[index] != 0) return Failure(STS_KVS_INVFILESTATE);
  // The configuration goes first: if it cannot be changed, the files on disk and the list entry
  // are all still in place.
  status = cfg_unsetconfig_silo(server.settings().config_name.c_str(), it->path.c_str());
  if (!KV_STS_SUCCESS(status)) return status;
  for (const std::string& gone : {it->path, it->mirror}) {
    if (!gone.empty()) ::unlink(ServerPath(gone).c_str());
  }
  server.log().Line("Data file " + it->path + " removed");
  // Comes last because the log line still reads the entry. Numbers are places in the list, not
  // lasting names: every file after this one moves down by one.
  files_.erase(it);
  return kSuccess;
}

// Copies the entry out under the lock, so the caller holds no reference into a list that another
// session may change. A list that cannot be loaded reads as having no files.
bool DataFiles::Next(Server& server, uint32_t after, uint32_t* number, File* file, uint32_t* used_kb) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!KV_STS_SUCCESS(LoadLocked(server)) || after >= files_.size()) return false;
  *number = after + 1;
  *file = files_[after];
  *used_kb = UsedLocked(server)[after];
  return true;
}

void RegisterDataFileOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_silo_make, &SiloMake);
  table->Set(kvrpc::kOp_kvs_silo_modify_size, &SiloModifySize);
  table->Set(kvrpc::kOp_kvs_silo_unmake, &SiloUnmake);
  // Listing changes nothing, so it does not go through AsOperation; it can run during a change and
  // waits only for the list's mutex.
  table->Set(kvrpc::kOp_kvs_silo_enum, &SiloEnum);
}

}  // namespace kvs
