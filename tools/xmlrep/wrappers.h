// Small wrappers over the system that turn a failing call into a loader exception:
// mutexes and conditions, files, POSIX regular expressions and a growable array.
#ifndef KVXMLREP_WRAPPERS_H
#define KVXMLREP_WRAPPERS_H

#include <pthread.h>
#include <regex.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "exceptions.h"

namespace kvxmlrep {

// A mutex whose failures raise Exception::Syscall ("kvs_mutex_lock", ...).
class Kv_Xmlrep_Mutex {
 public:
  Kv_Xmlrep_Mutex();
  ~Kv_Xmlrep_Mutex();
  Kv_Xmlrep_Mutex(const Kv_Xmlrep_Mutex&) = delete;
  Kv_Xmlrep_Mutex& operator=(const Kv_Xmlrep_Mutex&) = delete;
  void lock();
  void unlock();
  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

// A condition used with one Kv_Xmlrep_Mutex ("kvs_cond_wait", ...).
class Kv_Xmlrep_Condition {
 public:
  Kv_Xmlrep_Condition();
  ~Kv_Xmlrep_Condition();
  Kv_Xmlrep_Condition(const Kv_Xmlrep_Condition&) = delete;
  Kv_Xmlrep_Condition& operator=(const Kv_Xmlrep_Condition&) = delete;
  // Waits with `mutex` locked by the caller; on failure the mutex is unlocked first.
  void wait(Kv_Xmlrep_Mutex& mutex);
  void broadcast();

 private:
  pthread_cond_t condition_;
};

// A file by path. Mode bits: kMayBeAbsent (an absent file leaves exists() false),
// kInfoOnly (never opened; the file must exist). Every call is repeated while it is
// interrupted; failures raise Exception::Fileio.
class Kv_Xmlrep_File {
 public:
  static constexpr int kMayBeAbsent = 1;
  static constexpr int kInfoOnly = 2;

  Kv_Xmlrep_File(std::string path, int flags, int mode, unsigned permissions = 0644);
  ~Kv_Xmlrep_File();
  Kv_Xmlrep_File(const Kv_Xmlrep_File&) = delete;
  Kv_Xmlrep_File& operator=(const Kv_Xmlrep_File&) = delete;

  bool exists() const { return exists_; }
  bool is_directory() const { return exists_ && S_ISDIR(info_.st_mode); }
  const std::string& path() const { return path_; }
  const std::string& directory() const { return directory_; }
  int fd() const { return fd_; }

  // Bytes read; 0 at the end of the file.
  size_t read(void* buffer, size_t size);
  void write(const void* buffer, size_t size);
  void close();
  // Deletes the file by path ("ft_deletefile").
  void remove();

 private:
  void ReadInfo();
  std::string path_;
  std::string directory_;
  struct stat info_ {};
  bool exists_ = false;
  int fd_ = -1;
};

// A POSIX basic regular expression; a failure to compile or match ends the process
// with Exception::Regex_Error.
class Kv_Xmlrep_Regex {
 public:
  explicit Kv_Xmlrep_Regex(std::string pattern);
  ~Kv_Xmlrep_Regex();
  Kv_Xmlrep_Regex(const Kv_Xmlrep_Regex&) = delete;
  Kv_Xmlrep_Regex& operator=(const Kv_Xmlrep_Regex&) = delete;
  // A search anywhere in `text`.
  bool match(const std::string& text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  [[noreturn]] void Fail(int code) const;
  std::string pattern_;
  regex_t compiled_;
};

// A growable array; a subscript outside 0 .. count-1 ends the process with
// Exception::Range_Error. Capacity grows from 0 to 1, then doubles.
template <typename T>
class Kv_Xmlrep_Array {
 public:
  void append(T value) {
    if (items_.size() == items_.capacity()) items_.reserve(items_.empty() ? 1 : items_.size() * 2);
    items_.push_back(std::move(value));
  }
  T& operator[](long index) { return items_[Check(index)]; }
  const T& operator[](long index) const { return items_[Check(index)]; }
  void remove(long index) { items_.erase(items_.begin() + static_cast<long>(Check(index))); }
  size_t count() const { return items_.size(); }
  size_t capacity() const { return items_.capacity(); }
  typename std::vector<T>::iterator begin() { return items_.begin(); }
  typename std::vector<T>::iterator end() { return items_.end(); }
  typename std::vector<T>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<T>::const_iterator end() const { return items_.end(); }

 private:
  size_t Check(long index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) {
      throw Exception::Range_Error(this, items_.size(), index);
    }
    return static_cast<size_t>(index);
  }
  std::vector<T> items_;
};

}  // namespace kvxmlrep

#endif  // KVXMLREP_WRAPPERS_H
