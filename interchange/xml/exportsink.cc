// Export destinations.
#include "exportsink.h"

#include <cstdlib>
#include <cstring>

#include "kvxml/status.h"

namespace kvxml {

KvStatus ExportSink::Succeeded() { return STS_KVXML_SUCCESS; }

KvStatus FileSink::Write(std::string_view text) {
  // An empty text succeeds without a call, as its data pointer may be null. A short count is an
  // error, though part of the text may already be written.
  if (text.empty() || std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return STS_KVXML_SUCCESS;
  return Report(STS_KVXML_EXPORTFILEERROR);
}

// fwrite may only have filled the C library's buffer, so a write error can first show up here.
KvStatus FileSink::Flush() {
  return std::fflush(file_) == 0 ? STS_KVXML_SUCCESS : Report(STS_KVXML_EXPORTFILEERROR);
}

BufferSink::~BufferSink() {
  if (owned_) std::free(data_);
}

KvStatus BufferSink::Write(std::string_view text) {
  const size_t needed = length_ + text.size() + 1;  // the zero byte after the text
  if (needed > room_) {
    if (!owned_) return Report(STS_KVXML_NOTENOUGHSPACE, "Buffer size for exporting an object");
    // Grows in whole steps: from an empty buffer, 9000 needed bytes give a room of 16384.
    size_t room = room_;
    while (room < needed) room += kGrowth;
    // The result is kept apart from data_, because a failed realloc leaves the old block allocated
    // and the destructor must still free it.
    char* grown = static_cast<char*>(std::realloc(data_, room));
    if (grown == nullptr) return Report(STS_KVXML_NOTENOUGHSPACE, "No more memory");
    data_ = grown;
    room_ = room;
  }
  std::memcpy(data_ + length_, text.data(), text.size());
  length_ += text.size();
  data_[length_] = '\0';
  return STS_KVXML_SUCCESS;
}

char* BufferSink::Release() {
  // With nothing written yet, writing an empty text allocates the first room and its zero byte, so
  // the caller gets an empty string it can free.
  if (data_ == nullptr && Write("") != STS_KVXML_SUCCESS) return nullptr;
  char* out = data_;
  data_ = nullptr;
  room_ = length_ = 0;
  return out;
}

}  // namespace kvxml
