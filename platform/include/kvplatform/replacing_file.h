// An output file that takes the place of its target only when it is complete: the text
// goes to a temporary file beside the target, which is synced and renamed over the
// target by Commit. Until then (and for ever, when the writer fails or gives up) the
// target keeps what it held byte for byte.
//
// A target that exists and is no regular file (a device, a pipe) is written directly,
// as it cannot be replaced; so is a target in a directory where no file can be made
// next to it. A symbolic link is followed: the file it names is replaced.
//
// Threading: one object per thread.
#ifndef KVPLATFORM_REPLACING_FILE_H
#define KVPLATFORM_REPLACING_FILE_H

#include <cstdio>
#include <string>

namespace kv::platform {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  // Discards what was written unless Commit succeeded.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens the stream for `target`. False with errno set when no stream can be opened
  // (the target's directory is missing, or the target cannot be written).
  bool Open(const std::string& target);

  // The stream to write to; null before Open.
  std::FILE* file() const { return file_; }

  // Pushes what was written to the file that holds it, so that it can be read back before
  // Commit. False with errno set when the stream fails.
  bool Flush();
  // The path of the file that holds what was written: the temporary file, or the target
  // itself for a direct write.
  const std::string& written_path() const { return temporary_.empty() ? target_ : temporary_; }

  // Flushes, syncs and closes the stream, then gives the temporary file the target's
  // name; the target keeps its permissions (a new one gets the usual ones). False with
  // errno set when anything fails: the target is then unchanged (for a direct write,
  // false tells that the write failed).
  bool Commit();

  // Closes the stream and removes the temporary file; the target stays as it was.
  void Discard();

 private:
  std::FILE* file_ = nullptr;
  std::string target_;     // the file replaced (a link's target)
  std::string temporary_;  // empty for a direct write
};

}  // namespace kv::platform

#endif
