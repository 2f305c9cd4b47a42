// The tokenizer of the Java merge.
#include "java_patcher.h"

#include <cassert>

namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsWordStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsWordPart(int c) { return IsWordStart(c) || c == '.'; }

}  // namespace

int JavaPatcher::Read() {
  int c;
  if (has_pending_) {
    c = pending_;
    has_pending_ = false;
  } else {
    c = std::fgetc(old_);
  }
  // Counted whenever a line end is handed out, fresh or pushed back. Unread takes the count back,
  // so a line end read twice counts once.
  if (c == '\n') ++line_;
  return c;
}

void JavaPatcher::Unread(int c) {
  assert(!has_pending_);
  if (c == EOF) return;
  pending_ = c;
  has_pending_ = true;
  if (c == '\n') --line_;
}

void JavaPatcher::FlushPending() {
  // Needed before a caller goes on reading the old file directly: the pending character has
  // already left that file and would be lost.
  if (has_pending_) std::fputc(pending_, new_);
}

void JavaPatcher::Copy(bool copy, int c) {
  if (copy) std::fputc(c, new_);
}

bool JavaPatcher::CopyLine(bool copy) {
  int c;
  while ((c = Read()) != EOF) {
    Copy(copy, c);
    if (c == '\n') return true;
  }
  return false;
}

bool JavaPatcher::CopyBlockComment(bool copy) {
  int c;
  while ((c = Read()) != EOF) {
    Copy(copy, c);
    if (c == '*' || c == '/') {
      const int next = Read();
      if (next == EOF) return false;
      if (c == '*' && next == '/') {
        Copy(copy, next);
        return true;
      }
      if (c == '/' && next == '/') {
        Copy(copy, next);
        if (!CopyLine(copy)) return false;
        continue;
      }
      // "/*" inside a comment is copied and the comment goes on; anything else is read again.
      if (c == '/' && next == '*') {
        Copy(copy, next);
        continue;
      }
      Unread(next);
    }
  }
  return false;
}

bool JavaPatcher::NextToken(bool copy, std::string* token) {
  token->clear();
  int c;
  while ((c = Read()) != EOF) {
    if (c == '/' || c == '*') {
      const int next = Read();
      if (c == '/' && next == '*') {
        Copy(copy, c);
        Copy(copy, next);
        if (!CopyBlockComment(copy)) return false;
        continue;
      }
      if (c == '/' && next == '/') {
        Copy(copy, c);
        Copy(copy, next);
        if (!CopyLine(copy)) return false;
        continue;
      }
      // A closing without an opening is treated like white space and not returned as a token.
      if (c == '*' && next == '/') {
        Copy(copy, c);
        Copy(copy, next);
        continue;
      }
      Unread(next);
      token->push_back(static_cast<char>(c));
      return true;
    }
    if (IsSpace(c)) {
      Copy(copy, c);
      continue;
    }
    token->push_back(static_cast<char>(c));
    if (!IsWordStart(c)) return true;
    int next;
    while ((next = Read()) != EOF && IsWordPart(next) && token->size() < kMaxWord) token->push_back(static_cast<char>(next));
    // The character that ended the word, or the one past kMaxWord, goes back for the next token:
    // java.util.List; gives java.util.List and then the semicolon. At the end of the file Unread
    // ignores EOF.
    Unread(next);
    return true;
  }
  return false;
}
