// A document's bytes decoded into the UTF-8 characters the lexer reads.
#include "documentinput.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "kvxml/format.h"
#include "kvxml/status.h"
#include "parsestate.h"

namespace kvxml {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Longest XML declaration read ahead for its encoding; one longer names none.
constexpr size_t kDeclarationMax = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// By byte + 1 (EOF first): the bytes that need nothing but giving out, ASCII but NUL and
// the line end.
constexpr std::array<bool, 257> kPlain = [] {
  std::array<bool, 257> plain{};
  for (int c = 1; c < 0x80; ++c) plain[c + 1] = c != '\n';
  return plain;
}();

// The value of the declaration's `encoding`, or "" when it names none.
std::string DeclaredEncoding(std::string_view declaration) {
  const size_t word = declaration.find("encoding");
  if (word == std::string_view::npos) return "";
  size_t i = word + std::strlen("encoding");
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return "";
  ++i;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return "";
  const char quote = declaration[i++];
  const size_t end = declaration.find(quote, i);
  return end == std::string_view::npos ? "" : std::string(declaration.substr(i, end - i));
}

bool NameIs(const std::string& name, std::initializer_list<const char*> spellings) {
  for (const char* spelling : spellings) {
    if (EqualsNoCase(name, spelling)) return true;
  }
  return false;
}

bool IsUtf8Name(const std::string& name) { return NameIs(name, {"UTF-8", "UTF8"}); }
bool IsAsciiName(const std::string& name) { return NameIs(name, {"US-ASCII", "ASCII"}); }

// Encodings of two or four bytes a character, which only a byte-order mark can announce.
bool IsWideName(const std::string& name) {
  for (const char* prefix : {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2", "UCS-4", "UCS4", "ISO-10646"}) {
    if (name.size() >= std::strlen(prefix) && EqualsNoCase(name.substr(0, std::strlen(prefix)), prefix)) return true;
  }
  return false;
}

std::string ByteText(int byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte) & 0xFFu);
  return text;
}

}  // namespace

std::unique_ptr<DocumentInput> DocumentInput::ForFile(FILE* file) {
  std::unique_ptr<DocumentInput> input(new DocumentInput());
  input->file_ = file;
  return input;
}

std::unique_ptr<DocumentInput> DocumentInput::ForText(std::string_view text) {
  std::unique_ptr<DocumentInput> input(new DocumentInput());
  input->text_ = std::string(text);
  return input;
}

DocumentInput::~DocumentInput() {
  if (converter_ != kNoConverter) iconv_close(converter_);
}

void DocumentInput::Refuse(const std::string& reason, bool placed) {
  if (!refusal_.empty()) return;
  refusal_ = reason;
  refused_ = true;
  refusal_placed_ = placed;
  refusal_line_ = line_;
}

std::string DocumentInput::RefusalReason() const {
  const std::string place = where_ && refusal_placed_ ? where_() : std::string();
  return place.empty() ? refusal_ : refusal_ + ", " + place;
}

void DocumentInput::CheckRefusal() const {
  if (refused_) throw ParseAbort{STS_KVXML_INVALXML, true, RefusalReason(), refusal_line_};
}

int DocumentInput::NextByte() {
  if (!unread_.empty()) {
    const int c = static_cast<unsigned char>(unread_[0]);
    unread_.erase(0, 1);
    return c;
  }
  if (ended_) return EOF;
  const int c = file_ != nullptr ? getc_unlocked(file_) : TextByte();
  if (c == EOF) ended_ = true;
  return c;
}

int DocumentInput::nextChar() {
  if (direct_file_ != nullptr) {
    // The byte as it stands: an ASCII character other than a line end needs nothing more.
    const int c = getc_unlocked(direct_file_);
    if (kPlain[c + 1]) return c;
    return Unusual(c);
  }
  if (direct_) {
    const int c = TextByte();
    if (kPlain[c + 1]) return c;
    return Unusual(c);
  }
  return Decoded();
}

int DocumentInput::Unusual(int c) {
  if (c == EOF) ended_ = true;
  if (mode_ == Mode::kUtf8) CheckUtf8(c);
  c = Given(c);
  // Within a character of UTF-8 its bytes are checked one by one.
  SetDirect(direct_ && utf8_need_ == 0);
  return c;
}

int DocumentInput::Decoded() {
  if (!begun_) Begin();
  if (refused_) return EOF;
  const int c = Given(NextDecoded());
  // Once what was read ahead is given out, bytes that need no decoding are read directly.
  SetDirect(!refused_ && mode_ != Mode::kIconv && unread_.empty() && ready_.empty() && utf8_need_ == 0);
  return c;
}

int DocumentInput::Given(int c) {
  if (c == 0) Refuse("a NUL character, which XML 1.0 does not allow");
  if (refused_) {
    SetDirect(false);
    return EOF;
  }
  if (c == '\n') ++line_;
  return c;
}

int DocumentInput::NextDecoded() {
  if (ready_at_ < ready_.size()) {
    const int c = static_cast<unsigned char>(ready_[ready_at_++]);
    if (ready_at_ == ready_.size()) {
      ready_.clear();
      ready_at_ = 0;
    }
    return c;
  }
  switch (mode_) {
    case Mode::kBytes:
      return NextByte();
    case Mode::kUtf8: {
      const int c = NextByte();
      CheckUtf8(c);
      return c;
    }
    case Mode::kIconv:
      break;
  }
  Decode();
  return ready_.empty() ? EOF : NextDecoded();
}

void DocumentInput::CheckUtf8(int byte) {
  if (byte == EOF) {
    if (utf8_need_ > 0) Refuse("the document ends inside a character of " + encoding_ + ", which it declares");
    return;
  }
  const auto b = static_cast<unsigned char>(byte);
  bool good = true;
  if (utf8_need_ == 0) utf8_lead_ = b;
  if (utf8_need_ > 0) {
    good = b >= utf8_low_ && b <= utf8_high_;
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    --utf8_need_;
  } else if (b >= 0x80) {
    // The lead byte: how many bytes follow, and the range of the first of them (no
    // overlong form, no surrogate, nothing past U+10FFFF).
    good = !ascii_only_;
    if (b >= 0xC2 && b <= 0xDF) {
      utf8_need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      utf8_need_ = 2;
      if (b == 0xE0) utf8_low_ = 0xA0;
      if (b == 0xED) utf8_high_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      utf8_need_ = 3;
      if (b == 0xF0) utf8_low_ = 0x90;
      if (b == 0xF4) utf8_high_ = 0x8F;
    } else {
      good = false;
    }
  }
  if (!good) {
    Refuse("byte " + ByteText(utf8_lead_) + " is not " + encoding_ + ", which the document declares");
    utf8_need_ = 0;
  }
}

void DocumentInput::Decode() {
  char out[16];
  while (ready_.empty()) {
    const int c = NextByte();
    if (c == EOF) {
      if (!partial_.empty()) Refuse("the document ends inside a character of " + encoding_ + ", which it declares");
      return;
    }
    partial_.push_back(static_cast<char>(c));
    char* in = partial_.data();
    size_t in_left = partial_.size();
    char* to = out;
    size_t out_left = sizeof out;
    const bool failed = iconv(converter_, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1);
    const int error = failed ? errno : 0;
    partial_.erase(0, partial_.size() - in_left);
    ready_.append(out, static_cast<size_t>(to - out));
    if (error == EILSEQ) {
      Refuse("byte " + ByteText(static_cast<unsigned char>(partial_[0])) + " is not " + encoding_ +
             ", which the document declares");
      return;
    }
    if (failed && error != EINVAL) {
      Refuse("the document cannot be read as " + encoding_ + ", which it declares");
      return;
    }
  }
}

bool DocumentInput::StartIconv(const char* encoding) {
  converter_ = iconv_open("UTF-8", encoding);
  if (converter_ == kNoConverter) return false;
  mode_ = Mode::kIconv;
  encoding_ = encoding;
  return true;
}

void DocumentInput::Begin() {
  begun_ = true;
  // A byte-order mark: its bytes are dropped, any others are put back.
  std::string head;
  for (int c; head.size() < 3 && (c = NextByte()) != EOF;) {
    head.push_back(static_cast<char>(c));
    const bool part_of_mark = std::string("\xEF\xBB\xBF").compare(0, head.size(), head) == 0 ||
                              head == "\xFF" || head == "\xFE" || head == "\xFF\xFE" || head == "\xFE\xFF";
    if (!part_of_mark || head == "\xFF\xFE" || head == "\xFE\xFF") break;
  }
  std::string mark;
  if (head == "\xEF\xBB\xBF") {
    mark = "UTF-8";
    mode_ = Mode::kUtf8;
    encoding_ = "UTF-8";
  } else if (head == "\xFF\xFE" || head == "\xFE\xFF") {
    mark = "UTF-16";
    if (!StartIconv(head == "\xFF\xFE" ? "UTF-16LE" : "UTF-16BE")) return Refuse("UTF-16 cannot be decoded here", false);
  } else {
    unread_ = head;
  }
  // The XML declaration, read ahead as characters, names the encoding of what follows.
  std::string declaration;
  auto read_ahead = [&] {
    const int c = NextDecoded();
    if (c != EOF) declaration.push_back(static_cast<char>(c));
    return c != EOF;
  };
  while (declaration.size() < 6 && read_ahead()) {
  }
  const bool declared = declaration.size() == 6 && declaration.compare(0, 5, "<?xml") == 0 && IsBlank(declaration[5]);
  while (declared && declaration.size() < kDeclarationMax && declaration.find("?>") == std::string::npos &&
         read_ahead()) {
  }
  const std::string named = declared ? DeclaredEncoding(declaration) : std::string();
  if (!mark.empty()) {
    const bool agrees = named.empty() || (mark == "UTF-8" ? IsUtf8Name(named)
                                                          : NameIs(named, {"UTF-16", "UTF-16LE", "UTF-16BE", "UTF16"}));
    if (!agrees) {
      return Refuse("the document begins with a " + mark + " byte-order mark but declares the encoding \"" + named +
                        "\"",
                    false);
    }
    // What was read ahead is decoded (or checked) already.
    ready_ = declaration + ready_.substr(ready_at_);
    ready_at_ = 0;
    return;
  }
  // Without a mark the declaration was read byte for byte: its bytes go through the
  // decoding of its encoding like the rest.
  unread_ = declaration + unread_;
  if (named.empty()) return;  // bytes as they stand
  if (IsUtf8Name(named) || IsAsciiName(named)) {
    mode_ = Mode::kUtf8;
    ascii_only_ = IsAsciiName(named);
    encoding_ = ascii_only_ ? "US-ASCII" : "UTF-8";
    return;
  }
  if (IsWideName(named)) {
    return Refuse("the document declares the encoding \"" + named + "\" but does not begin with its byte-order mark",
                  false);
  }
  if (!StartIconv(named.c_str())) {
    return Refuse("the document declares the encoding \"" + named + "\", which the reader does not know", false);
  }
  // The declaration was read as ASCII, so its encoding must keep ASCII characters as
  // they are.
  static const char kAscii[] = "<?xml version=\"1.0\" encoding=\"x\"?>\n\t\r abcXYZ0189-_.:&;#/=!'[]()|*+%>";
  char out[sizeof kAscii * 4];
  char* in = const_cast<char*>(kAscii);
  size_t in_left = sizeof kAscii - 1;
  char* to = out;
  size_t out_left = sizeof out;
  const bool converted = iconv(converter_, &in, &in_left, &to, &out_left) != static_cast<size_t>(-1) && in_left == 0;
  iconv(converter_, nullptr, nullptr, nullptr, nullptr);
  if (!converted || static_cast<size_t>(to - out) != sizeof kAscii - 1 ||
      std::memcmp(out, kAscii, sizeof kAscii - 1) != 0) {
    Refuse("the document declares the encoding \"" + named + "\", which does not keep ASCII characters as they are",
           false);
  }
}

}  // namespace kvxml
