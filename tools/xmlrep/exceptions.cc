/*
 * Builds the text of a failure and sends it through ConsoleMessage, the single place where it is
 * printed. Syscall, XML_Error and Fileio hand their text to Base, which keeps it for the catcher
 * after printing it. The other constructors pass theirs to Fatal, so control never comes back from
 * them and a `throw` naming such a kind never gets as far as throwing.
 */
#include "exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace kvxmlrep {

// The mutex is never destroyed, so threads still printing while the process exits can take it.
std::mutex& ConsoleLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void ConsoleMessage(const std::string& text, std::ostream* log) {
  {
    // The lock is not recursive: a caller already holding ConsoleLock() would deadlock here. It
    // covers the console only, not the write to `log` below.
    std::lock_guard<std::mutex> lock(ConsoleLock());
    std::fprintf(stderr, "0:  %s\n", text.c_str());
    std::fflush(stderr);
  }
  if (log != nullptr && log != &std::cerr && log != &std::cout) {
    *log << text << '\n';
    // Fatal aborts right after this call and abort() need not flush streams, so buffered text
    // could be lost.
    log->flush();
  }
}

}  // namespace kvxmlrep

namespace Exception {

namespace {

std::string Address(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

}  // namespace

// Prints the member, because the parameter has been moved from by then.
Base::Base(uint32_t code, std::string message, std::ostream* log) : code_(code), message_(std::move(message)) {
  kvxmlrep::ConsoleMessage(message_, log);
}

void Base::Fatal(const std::string& message, std::ostream* log) {
  kvxmlrep::ConsoleMessage(message, log);
  std::abort();
}

Syscall::Syscall(const std::string& call, int error_number, std::ostream* log)
    : Base(static_cast<uint32_t>(error_number), call + ":  " + std::strerror(error_number), log) {}

// The status is widened to pointer size before the cast; with glibc, status 26 prints as 0x1a.
XML_Error::XML_Error(const std::string& call, uint32_t status, std::ostream* log)
    : Base(status, call + ":  error " + Address(reinterpret_cast<const void*>(static_cast<uintptr_t>(status))), log) {}

// Descriptor 0 is valid, so only a negative fd leaves out the ", fd N" part.
Fileio::Fileio(const std::string& call, int error_number, const std::string& path, int fd, std::ostream* log)
    : Base(static_cast<uint32_t>(error_number),
           call + ":  " + std::strerror(error_number) + " -- file \"" + path +
               (fd >= 0 ? "\", fd " + std::to_string(fd) : std::string("\"")),
           log) {}

Assertion_Failure::Assertion_Failure(const std::string& text) {
  Fatal("Assertion failure:  " + text);
}

Undefined_Environment_Variable::Undefined_Environment_Variable(const std::string& name) {
  Fatal("environment variable \"" + name + "\" is undefined");
}

Wrong_File_Type::Wrong_File_Type(const std::string& path, const std::string& expected) {
  Fatal(path + " is not a " + expected);
}

Buffer_Overflow::Buffer_Overflow(const std::string& what, const void* buffer, size_t size) {
  Fatal("buffer overflow:  " + what + ", address " + Address(buffer) + ", size " + std::to_string(size));
}

// The subscript is signed, so a negative one is shown as it was used.
Range_Error::Range_Error(const void* array, size_t entries, long subscript) {
  Fatal("array at " + Address(array) + ", entries " + std::to_string(entries) + " -- invalid subscript " +
        std::to_string(subscript));
}

Regex_Error::Regex_Error(const std::string& pattern, const std::string& reason) {
  Fatal("error in regex \"" + pattern + "\":  " + reason.substr(0, 199));
}

Missing_File_Element::Missing_File_Element(const std::string& element, const std::string& file) {
  Fatal(element + " missing from file " + file);
}

Invalid_File_Element::Invalid_File_Element(const std::string& element, const std::string& file,
                                           const std::string& pattern, const std::string& text) {
  Fatal("invalid " + element + " found in file " + file + " -- expecting string matching " + pattern +
        ", found instead \"" + text + "\"");
}

// The text runs straight into " file ", so callers pass a phrase such as "rename to".
File_Error::File_Error(const std::string& text, const std::string& path) { Fatal(text + " file \"" + path + "\""); }

}  // namespace Exception
