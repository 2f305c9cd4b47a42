/*
 * Turns failing pthread, file and regex calls into exceptions that carry the call's name and
 * error. Syscall and Fileio are thrown as pointers, so a handler must catch the pointer type;
 * Regex_Error is thrown by value and passes such a handler by. Destructors release what they hold
 * and report nothing.
 */
#include "wrappers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kvxmlrep {

Kv_Xmlrep_Mutex::Kv_Xmlrep_Mutex() {
  // The pthread functions return their error and don't set errno, so the result itself is passed
  // on.
  const int error = pthread_mutex_init(&mutex_, nullptr);
  if (error != 0) throw new Exception::Syscall("kvs_mutex_init", error);
}

Kv_Xmlrep_Mutex::~Kv_Xmlrep_Mutex() { pthread_mutex_destroy(&mutex_); }

void Kv_Xmlrep_Mutex::lock() {
  const int error = pthread_mutex_lock(&mutex_);
  if (error != 0) throw new Exception::Syscall("kvs_mutex_lock", error);
}

void Kv_Xmlrep_Mutex::unlock() {
  const int error = pthread_mutex_unlock(&mutex_);
  if (error != 0) throw new Exception::Syscall("kvs_mutex_unlock", error);
}

Kv_Xmlrep_Condition::Kv_Xmlrep_Condition() {
  const int error = pthread_cond_init(&condition_, nullptr);
  if (error != 0) throw new Exception::Syscall("kvs_cond_init", error);
}

Kv_Xmlrep_Condition::~Kv_Xmlrep_Condition() { pthread_cond_destroy(&condition_); }

void Kv_Xmlrep_Condition::wait(Kv_Xmlrep_Mutex& mutex) {
  const int error = pthread_cond_wait(&condition_, mutex.native());
  if (error != 0) {
    // Unlocked natively, so that a second failure can't replace the one being reported. After this
    // exception the caller must not unlock again.
    pthread_mutex_unlock(mutex.native());
    throw new Exception::Syscall("kvs_cond_wait", error);
  }
}

void Kv_Xmlrep_Condition::broadcast() { pthread_cond_broadcast(&condition_); }

Kv_Xmlrep_File::Kv_Xmlrep_File(std::string path, int flags, int mode, unsigned permissions) : path_(std::move(path)) {
  // Leaves fd_ at -1, and an absent file raises an error here even with kMayBeAbsent.
  if ((mode & kInfoOnly) != 0) {
    ReadInfo();
    exists_ = true;
    return;
  }
  do {
    fd_ = ::open(path_.c_str(), flags, permissions);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    if (errno == ENOENT && (mode & kMayBeAbsent) != 0) return;
    throw new Exception::Fileio("::OPEN", errno, path_);
  }
  exists_ = true;
  ReadInfo();
}

Kv_Xmlrep_File::~Kv_Xmlrep_File() {
  // An error is lost here; a writer that must know calls close() first.
  if (fd_ >= 0) ::close(fd_);
}

void Kv_Xmlrep_File::ReadInfo() {
  int result;
  do {
    result = ::stat(path_.c_str(), &info_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw new Exception::Fileio("ft_getfileinfo", errno, path_);
  if (S_ISDIR(info_.st_mode)) {
    directory_ = path_;
  } else if (S_ISREG(info_.st_mode)) {
    const size_t slash = path_.rfind('/');
    // "/a/b.xml" gives "/a", "/b.xml" gives "/", and "b.xml" gives ".".
    directory_ = slash == std::string::npos ? "." : path_.substr(0, slash == 0 ? 1 : slash);
  }
}

size_t Kv_Xmlrep_File::read(void* buffer, size_t size) {
  ssize_t got;
  do {
    got = ::read(fd_, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw new Exception::Fileio("::FT_READ", errno, path_, fd_);
  return static_cast<size_t>(got);
}

void Kv_Xmlrep_File::write(const void* buffer, size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  // A write may take only part: of 10 bytes with 4 taken, the next round sends the other 6.
  while (size > 0) {
    const ssize_t put = ::write(fd_, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw new Exception::Fileio("::FT_WRITE", errno, path_, fd_);
    bytes += put;
    size -= static_cast<size_t>(put);
  }
}

void Kv_Xmlrep_File::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared before the call, so neither a second close() nor the destructor closes a number that
  // may have been reused.
  fd_ = -1;
  // A close interrupted on Linux has released the descriptor already: never repeat it.
  if (::close(fd) != 0 && errno != EINTR) throw new Exception::Fileio("::CLOSE", errno, path_, fd);
}

void Kv_Xmlrep_File::remove() {
  int result;
  do {
    result = ::unlink(path_.c_str());
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw new Exception::Fileio("ft_deletefile", errno, path_);
  exists_ = false;
}

Kv_Xmlrep_Regex::Kv_Xmlrep_Regex(std::string pattern) : pattern_(std::move(pattern)) {
  const int code = regcomp(&compiled_, pattern_.c_str(), 0);
  if (code != 0) Fail(code);
}

Kv_Xmlrep_Regex::~Kv_Xmlrep_Regex() { regfree(&compiled_); }

// Finds the pattern anywhere, so a caller wanting the whole text matched must anchor it with ^ and
// $.
bool Kv_Xmlrep_Regex::match(const std::string& text) const {
  regmatch_t slots[32];
  const int code = regexec(&compiled_, text.c_str(), 32, slots, 0);
  if (code == 0) return true;
  if (code == REG_NOMATCH) return false;
  Fail(code);
}

void Kv_Xmlrep_Regex::Fail(int code) const {
  char reason[200];
  // A longer reason is cut to fit, still terminated.
  regerror(code, &compiled_, reason, sizeof reason);
  throw Exception::Regex_Error(pattern_, reason);
}

}  // namespace kvxmlrep
