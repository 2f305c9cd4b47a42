// The tokenizer of the Java merge: reads an old Java file token by token, copying the white
// space and comments before each token into the new file (or dropping them), with one
// pushed-back character and the line number for messages. One object serves one merge.
#ifndef KVSCHEMA_JAVA_PATCHER_H
#define KVSCHEMA_JAVA_PATCHER_H

#include <cstdio>
#include <string>

class JavaPatcher {
 public:
  // Longest word the tokenizer returns; a longer one continues as the next token.
  static constexpr size_t kMaxWord = 512;

  // REQUIRES: both files are open (the old one for reading, the new one for writing).
  JavaPatcher(FILE* old_file, FILE* new_file) : old_(old_file), new_(new_file) {}

  // The next token of the old file in *token; false at its end. White space and comments
  // before the token go to the new file when `copy` is true. A word is a letter, digit or
  // "_" followed by letters, digits, "." and "_"; any other character is a token alone.
  bool NextToken(bool copy, std::string* token);
  // The pushed-back character when there is one, else the next character of the old file;
  // EOF at its end.
  int Read();
  // Pushes `c` back (EOF is not pushed back). REQUIRES: nothing is pending.
  void Unread(int c);
  // Writes the pending character, if any, to the new file; it stays pending.
  void FlushPending();
  // Line of the old file the reading stands on (1-based).
  int line() const { return line_; }

 private:
  void Copy(bool copy, int c);
  // Copies up to and including the end of the line (a "//" comment); false at the end.
  bool CopyLine(bool copy);
  // Copies a "/*" comment after its opening up to and including "*/"; false at the end.
  bool CopyBlockComment(bool copy);

  FILE* old_;
  FILE* new_;
  int line_ = 1;
  int pending_ = EOF;
  bool has_pending_ = false;
};

#endif  // KVSCHEMA_JAVA_PATCHER_H
