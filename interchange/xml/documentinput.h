// The characters of a document as the lexer reads them: UTF-8, whatever encoding the
// document is written in.
//
// A byte-order mark is read as one (UTF-8, or UTF-16 in either byte order, whose
// characters are turned into UTF-8); the encoding an XML declaration names is decoded
// (through iconv), or refused by its name when the reader does not know it, when it
// keeps no ASCII character as it is, or when it contradicts the byte-order mark. A
// document that declares nothing and has no mark is read byte for byte, as documents
// earlier releases wrote are. A NUL character is refused wherever it stands, as XML 1.0
// allows none, and so are bytes that the declared encoding does not allow.
//
// A refusal ends the input there (the lexer meets the end of the document) and is kept;
// CheckRefusal then ends the parse as a syntax error (ParseAbort) with the reason, the
// line of the refusal and where the parse is (`where`: the open element). The parse checks
// at each of its steps, so that the element named is the one the refused byte is in.
//
// Threading: an input is read by one thread at a time.
#ifndef KVXML_DOCUMENTINPUT_H
#define KVXML_DOCUMENTINPUT_H

#include <iconv.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "xmlparser_support.h"  // first: the token types the runtime headers need
#include "DLexerBase.h"

namespace kvxml {

class DocumentInput : public DLGInputStream {
 public:
  // Reads `file`, which stays the caller's; it reads no further than the lexer asks.
  static std::unique_ptr<DocumentInput> ForFile(FILE* file);
  // Reads a copy of `text`.
  static std::unique_ptr<DocumentInput> ForText(std::string_view text);
  ~DocumentInput();
  DocumentInput(const DocumentInput&) = delete;
  DocumentInput& operator=(const DocumentInput&) = delete;

  // Tells where the reader is, for a refusal's reason ("in element <name>").
  void SetWhere(std::function<std::string()> where) { where_ = std::move(where); }

  // The next character (a byte of UTF-8), or EOF.
  int nextChar() override;

  // Ends the parse with the input's refusal, when there is one.
  void CheckRefusal() const;
  bool refused() const { return refused_; }
  // Holds refused(), for a check at every step of the parse.
  const bool* refused_flag() const { return &refused_; }
  // The refusal's reason with where the parse is, and its line.
  std::string RefusalReason() const;
  int refusal_line() const { return refusal_line_; }

 private:
  DocumentInput() = default;

  enum class Mode {
    kBytes,  // bytes as they stand
    kUtf8,   // bytes checked as UTF-8 (or US-ASCII)
    kIconv,  // bytes decoded through the converter
  };

  // The next byte of the document as it stands (the bytes put back first), or EOF.
  int NextByte();
  // The next byte of a text, or EOF.
  int TextByte() { return text_at_ < text_.size() ? static_cast<unsigned char>(text_[text_at_++]) : EOF; }
  // A byte read directly that needs more than giving out: the end, a NUL, a line end, or a
  // byte of a UTF-8 character.
  [[gnu::noinline]] int Unusual(int c);
  // The next character when bytes are not read directly: at the start, from what was read
  // ahead, or decoded.
  [[gnu::noinline]] int Decoded();
  // Reads the byte-order mark and the XML declaration, and chooses the decoding.
  void Begin();
  // The next character of the decoded text, or EOF; `ready_` first.
  int NextDecoded();
  // `c` given out: a NUL is refused (EOF once refused), a line end counted.
  int Given(int c);
  // Decodes bytes until at least one character is ready or the document ends.
  void Decode();
  // Checks one byte of UTF-8 (or US-ASCII).
  void CheckUtf8(int byte);
  // Switches to decoding `encoding` through iconv; false when iconv does not know it.
  bool StartIconv(const char* encoding);
  // Keeps the first refusal and ends the input; `placed`: the reason names where the
  // parse is (a fault of the document's text, not of its encoding as a whole).
  void Refuse(const std::string& reason, bool placed = true);

  FILE* file_ = nullptr;
  std::string text_;
  size_t text_at_ = 0;
  bool ended_ = false;
  std::string unread_;  // bytes read ahead and put back

  Mode mode_ = Mode::kBytes;
  std::string encoding_;  // the encoding checked or decoded
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  std::string partial_;   // bytes of a character not decoded yet
  // The UTF-8 check: continuation bytes still expected, and the range of the next one.
  int utf8_need_ = 0;
  unsigned char utf8_lead_ = 0;  // the first byte of the character being checked
  unsigned char utf8_low_ = 0x80;
  unsigned char utf8_high_ = 0xBF;
  bool ascii_only_ = false;
  std::string ready_;  // characters decoded (or read ahead) and not given out yet
  size_t ready_at_ = 0;
  bool begun_ = false;
  // Bytes are read straight from the file or text: begun, nothing read ahead, no decoding,
  // no refusal, no UTF-8 character under way. `direct_file_` is the file then (null for a
  // text, or when bytes are not read directly).
  void SetDirect(bool direct) {
    direct_ = direct;
    direct_file_ = direct ? file_ : nullptr;
  }
  bool direct_ = false;
  FILE* direct_file_ = nullptr;
  int line_ = 1;  // of the characters given out
  std::string refusal_;
  bool refused_ = false;
  bool refusal_placed_ = true;
  int refusal_line_ = 0;
  std::function<std::string()> where_;
};

}  // namespace kvxml

#endif  // KVXML_DOCUMENTINPUT_H
