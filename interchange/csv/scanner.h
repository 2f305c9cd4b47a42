// The CSV scanner: reads bytes from a source and returns one token at a time with its
// text. The longest match wins; among matches of equal length the token listed first
// below wins (text last). Blanks around a field (spaces, and a carriage return before
// the line's end or a delimiter) are skipped; a text's trailing spaces are no part of it.
// Any other control character outside quoted text (NUL, backspace, vertical tab, form
// feed, a carriage return inside a field) is a bad byte, and so is a NUL inside quoted
// text: no field is ever cut or joined around one.
//
// Quoted text starts with the scanner's quote character (the text qualifier, a double
// quote unless told otherwise) at the start of a field and runs to the same quote; the
// quote doubled stands for itself, a backslash escapes the next character (a b f n r t v
// give their control characters), and a newline belongs to the text. The other quote
// character is plain text. A quoted field must be followed by blanks and then a
// delimiter, the line's end or the input's end; one followed by anything else, or still
// open at the end of the input, is malformed: when it held a newline, reading goes on at
// the first newline after its opening quote (so its row is only the line it opened on,
// and the lines after it are read as rows of their own), else at the end of its line.
// After a bad byte the rest of its line is skipped too: its row is lost anyway.
//
// A UTF-8 byte-order mark at the start of the input is skipped; a UTF-16 one (either byte
// order) makes the input read as UTF-16 and scanned as UTF-8.
#ifndef KVCSV_SCANNER_H
#define KVCSV_SCANNER_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// Token codes; fixed (code 3 is never produced).
enum CsvToken {
  kCsvEnd = 0,        // end of input
  kCsvLineEnd = 1,    // a newline
  kCsvDelimiter = 2,  // tab, comma or semicolon
  kCsvTrue = 4,       // true or yes, any case
  kCsvFalse = 5,      // false or no, any case
  kCsvQuoted = 6,     // quoted text; the token's text is its decoded content
  kCsvText = 7,
  kCsvInteger = 8,
  kCsvReal = 9,
  kCsvNumeric = 10,  // a decimal followed by N
  kCsvDate = 11,
  kCsvTimestamp = 12,
  kCsvInterval = 13,
  // Not of the format's table: a field that cannot be read, whose row is discarded.
  kCsvBadByte = 14,          // a control character in a field; the text is that byte
  kCsvQuoteNotClosed = 15,   // quoted text still open at the end of the input
  kCsvTextAfterQuote = 16,   // quoted text followed by more than blanks in its field
};

class CsvScanner {
 public:
  // Fills up to `size` bytes at `buffer`; returns how many, 0 at the end of the input.
  using Source = std::function<size_t(char* buffer, size_t size)>;

  explicit CsvScanner(Source source, char quote = '"') : source_(std::move(source)), quote_(quote) {}
  // A scanner over an open file, which stays the caller's.
  static CsvScanner OverFile(FILE* file, char quote = '"');
  // A scanner over a copy of `text`.
  static CsvScanner OverText(std::string text, char quote = '"');

  // The next token; its text is text() until the next call. End of input on every call
  // once the input has ended.
  CsvToken Next();
  const std::string& text() const { return text_; }

  // 1 at the start, advanced by every newline read (inside quoted text too).
  int line() const { return line_; }

 private:
  // Makes the buffer hold the current line up to its newline, or to the end of the
  // input; returns the position just past its last character before the newline.
  size_t LineEnd();
  bool Fill();
  // Reads the source into the buffer, decoding UTF-16 input; false at its end.
  bool Read();
  // The next character of quoted text, or -1 at the end of the input.
  int Take();
  int Peek();
  CsvToken ReadQuoted();
  // Ends a malformed field of kind `token`: reading goes on at the buffer position
  // `newline` (a newline in the field, with the line count back at `line`) or, without
  // one, at the end of the current line.
  CsvToken Malformed(CsvToken token, size_t newline, int line);
  // Whether the carriage return at pos_ is a blank: only blanks follow it before the
  // line's end or a delimiter.
  bool BlankReturn();

  Source source_;
  char quote_;
  std::string buffer_;
  size_t keep_ = std::string::npos;  // while set, Fill keeps the buffer from here on
  size_t pos_ = 0;
  size_t line_end_ = 0;  // valid while line_end_known_
  bool line_end_known_ = false;
  bool input_ended_ = false;
  bool started_ = false;  // the byte-order mark has been looked for
  int utf16_ = 0;         // 1 little-endian, 2 big-endian UTF-16 input
  std::string raw_;       // UTF-16 bytes read but not decoded yet
  int line_ = 1;
  std::string text_;
};

// The token of the longest match at the start of [begin, end) (no newline inside) and its
// length; kCsvEnd with length 0 when no token starts there. Exposed for tests.
CsvToken MatchCsvToken(const char* begin, const char* end, size_t* length);

#endif  // KVCSV_SCANNER_H
