// The CSV scanner: reads bytes from a source and returns one token at a time with its
// text. The longest match wins; among matches of equal length the token listed first
// below wins (text last). Characters that start no token (space, NUL, backspace, vertical
// tab, form feed, carriage return) are skipped on their own.
//
// Quoted text starts with an apostrophe or a double quote and runs to the same quote; the
// quote doubled stands for itself, a backslash escapes the next character (a b f n r t v
// give their control characters), and a newline belongs to the text. Quoted text still
// open at the end of the input ends there with what was read.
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
};

class CsvScanner {
 public:
  // Fills up to `size` bytes at `buffer`; returns how many, 0 at the end of the input.
  using Source = std::function<size_t(char* buffer, size_t size)>;

  explicit CsvScanner(Source source) : source_(std::move(source)) {}
  // A scanner over an open file, which stays the caller's.
  static CsvScanner OverFile(FILE* file);
  // A scanner over a copy of `text`.
  static CsvScanner OverText(std::string text);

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
  // The next character of quoted text, or -1 at the end of the input.
  int Take();
  int Peek();
  CsvToken ReadQuoted(char quote);

  Source source_;
  std::string buffer_;
  size_t pos_ = 0;
  size_t line_end_ = 0;  // valid while line_end_known_
  bool line_end_known_ = false;
  bool input_ended_ = false;
  int line_ = 1;
  std::string text_;
};

// The token of the longest match at the start of [begin, end) (no newline inside) and its
// length; kCsvEnd with length 0 when no token starts there. Exposed for tests.
CsvToken MatchCsvToken(const char* begin, const char* end, size_t* length);

#endif  // KVCSV_SCANNER_H
