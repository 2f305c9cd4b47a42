// Where an export writes: a C library file, or a memory buffer that is either the
// caller's (fixed room) or the library's (growing by 8192 bytes).
#ifndef KVXML_EXPORTSINK_H
#define KVXML_EXPORTSINK_H

#include <cstdio>
#include <string_view>

#include "kvbase/status.h"

namespace kvxml {

class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // Appends `text`. EXPORTFILEERROR or NOTENOUGHSPACE (reported) when it cannot.
  virtual KvStatus Write(std::string_view text) = 0;
  // Pushes what is written to its destination. SUCCESS or EXPORTFILEERROR.
  virtual KvStatus Flush() { return Succeeded(); }

 protected:
  static KvStatus Succeeded();
};

class FileSink : public ExportSink {
 public:
  // `file` stays the caller's.
  explicit FileSink(FILE* file) : file_(file) {}
  KvStatus Write(std::string_view text) override;
  KvStatus Flush() override;

 private:
  FILE* file_;
};

// A zero byte always follows the text written so far.
class BufferSink : public ExportSink {
 public:
  // The caller's buffer of `room` bytes; it does not grow.
  BufferSink(char* buffer, size_t room) : data_(buffer), room_(room), owned_(false) {}
  // A buffer of the library's own, which grows as needed.
  BufferSink() : data_(nullptr), room_(0), owned_(true) {}
  ~BufferSink() override;
  BufferSink(const BufferSink&) = delete;
  BufferSink& operator=(const BufferSink&) = delete;

  KvStatus Write(std::string_view text) override;
  size_t length() const { return length_; }
  // The library's buffer (malloc), handed to the caller; the sink no longer owns it.
  // Never null once something or nothing has been written.
  char* Release();

 private:
  // Growth step of a library buffer; its first room is the same.
  static constexpr size_t kGrowth = 8192;

  char* data_;
  size_t room_;
  size_t length_ = 0;
  bool owned_;
};

}  // namespace kvxml

#endif  // KVXML_EXPORTSINK_H
