// The loader's failures: one family of exceptions, each printing its message when it is
// made. Syscall, XML_Error and Fileio are thrown (as heap pointers) to the loader thread
// that catches them; every other kind ends the process at once, and Usage_Error ends it
// with exit status 1.
//
// Printing: "0:  " and the message on standard error, under the console lock, and the
// message on the named log stream when one is given (never standard error or output).
#ifndef KVXMLREP_EXCEPTIONS_H
#define KVXMLREP_EXCEPTIONS_H

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace kvxmlrep {

// The process-wide console lock; every console line of the loader is written under it.
std::mutex& ConsoleLock();

// Writes "0:  " + text and a newline on standard error under the console lock, and
// text on `log` when given.
void ConsoleMessage(const std::string& text, std::ostream* log = nullptr);

}  // namespace kvxmlrep

namespace Exception {

class Base {
 public:
  virtual ~Base() = default;
  uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 protected:
  // Prints `message`.
  Base(uint32_t code, std::string message, std::ostream* log);
  // For the kinds that end the process: prints nothing itself.
  Base() : code_(0) {}
  // Prints `message`, then ends the process abnormally.
  [[noreturn]] static void Fatal(const std::string& message, std::ostream* log = nullptr);

 private:
  uint32_t code_;
  std::string message_;
};

// call, ":  ", the system's text for the error number.
class Syscall : public Base {
 public:
  Syscall(const std::string& call, int error_number, std::ostream* log = nullptr);
};

// call, ":  error ", the status as an address.
class XML_Error : public Base {
 public:
  XML_Error(const std::string& call, uint32_t status, std::ostream* log = nullptr);
};

// call, ":  ", the error text, " -- file \"", path, "\"" and, with a descriptor, ", fd N".
class Fileio : public Base {
 public:
  Fileio(const std::string& call, int error_number, const std::string& path, int fd = -1,
         std::ostream* log = nullptr);
};

// The kinds that end the process: constructing one prints it and aborts.
class Assertion_Failure : public Base {
 public:
  [[noreturn]] explicit Assertion_Failure(const std::string& text);
};
class Undefined_Environment_Variable : public Base {
 public:
  [[noreturn]] explicit Undefined_Environment_Variable(const std::string& name);
};
class Wrong_File_Type : public Base {
 public:
  [[noreturn]] Wrong_File_Type(const std::string& path, const std::string& expected);
};
class Buffer_Overflow : public Base {
 public:
  [[noreturn]] Buffer_Overflow(const std::string& what, const void* buffer, size_t size);
};
class Range_Error : public Base {
 public:
  [[noreturn]] Range_Error(const void* array, size_t entries, long subscript);
};
class Regex_Error : public Base {
 public:
  [[noreturn]] Regex_Error(const std::string& pattern, const std::string& reason);
};
class Missing_File_Element : public Base {
 public:
  [[noreturn]] Missing_File_Element(const std::string& element, const std::string& file);
};
class Invalid_File_Element : public Base {
 public:
  [[noreturn]] Invalid_File_Element(const std::string& element, const std::string& file, const std::string& pattern,
                                    const std::string& text);
};
class File_Error : public Base {
 public:
  [[noreturn]] File_Error(const std::string& text, const std::string& path);
};

}  // namespace Exception

#endif  // KVXMLREP_EXCEPTIONS_H
