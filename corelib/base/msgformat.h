// Bounded printf-style formatting of message texts whose arguments may be fewer than
// their conversions.
//
// Message texts are formats written long before their callers, and a caller may pass
// fewer arguments than a text has conversions. The formatter walks the format itself and
// asks its argument source for one value per conversion; a source that has run out
// answers "absent", and the conversion then prints as nothing (%s) or as 0 (numbers).
// Nothing is ever read past what the source holds, and output never passes the
// destination's size.
#ifndef KVBASE_MSGFORMAT_H
#define KVBASE_MSGFORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kvbase/status.h"

namespace kv {

// Length modifier of one conversion, as written in the format.
enum class MsgLength { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPtrDiff, kLongDouble, kInt64 };

// One value per conversion, on demand. Each Next* returns false when no argument is
// left; an argument that exists is consumed even when it does not suit the conversion.
class MsgArgSource {
 public:
  virtual ~MsgArgSource() = default;
  // An integer for d, i, u, o, x, X, c and for '*' widths; is_signed tells which view.
  virtual bool NextInteger(MsgLength length, bool is_signed, uint64_t* value) = 0;
  virtual bool NextDouble(MsgLength length, double* value) = 0;
  // The text for %s; *text may be null, which prints as nothing.
  virtual bool NextText(const char** text) = 0;
  virtual bool NextPointer(const void** pointer) = 0;
};

// Arguments given as pointer-sized words, the way the array forms hold them. A word is
// a number for integer conversions (32-bit unless the conversion asks for 64) and a text
// pointer for %s.
class WordArgSource final : public MsgArgSource {
 public:
  WordArgSource(const intptr_t* words, int count) : words_(words), count_(words ? count : 0) {}
  bool NextInteger(MsgLength length, bool is_signed, uint64_t* value) override;
  bool NextDouble(MsgLength length, double* value) override;
  bool NextText(const char** text) override;
  bool NextPointer(const void** pointer) override;

 private:
  bool Next(intptr_t* word);
  const intptr_t* words_;
  int count_;
  int used_ = 0;
};

// Typed arguments (the C++ forms build these from their parameter packs).
class TypedArgSource final : public MsgArgSource {
 public:
  TypedArgSource(const MsgArg* args, int count) : args_(args), count_(args ? count : 0) {}
  bool NextInteger(MsgLength length, bool is_signed, uint64_t* value) override;
  bool NextDouble(MsgLength length, double* value) override;
  bool NextText(const char** text) override;
  bool NextPointer(const void** pointer) override;

 private:
  const MsgArg* Next();
  const MsgArg* args_;
  int count_;
  int used_ = 0;
};

// A C argument list. It cannot tell how many arguments it holds, so it always answers
// "present": the caller must pass one argument of the conversion's type per conversion.
class VaArgSource final : public MsgArgSource {
 public:
  explicit VaArgSource(va_list args);
  ~VaArgSource() override;
  VaArgSource(const VaArgSource&) = delete;
  VaArgSource& operator=(const VaArgSource&) = delete;
  bool NextInteger(MsgLength length, bool is_signed, uint64_t* value) override;
  bool NextDouble(MsgLength length, double* value) override;
  bool NextText(const char** text) override;
  bool NextPointer(const void** pointer) override;

 private:
  va_list args_;
};

// Formats format into dest (size bytes, size > 0) with values from args. Always
// terminates dest; output beyond size - 1 characters is cut. Returns the number of
// characters written. %n writes nothing; an unknown conversion is copied as it stands.
size_t FormatMessage(char* dest, size_t size, const char* format, MsgArgSource& args);

}  // namespace kv

#endif  // KVBASE_MSGFORMAT_H
