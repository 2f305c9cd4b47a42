// Members that the SQL lexer adds to the class dlg generates: the statement's text as
// the caller wrote it, the mode stack, the token-text operations and the actions that
// tokens.g calls. Included inside the generated class SqlLexer; no include guard, no
// includes (sqllexer_support.h comes before the class). Defined in sqllexer.cc.
 public:
  // Most modes saved at once; the lexical grammar nests at most three.
  static constexpr int kModeStackSize = 100;
  static constexpr int kMostSavedModes = 99;

  // Prepares the lexer for one statement: columns tracked, characters read one at a
  // time, the mode stack empty. caller_text (caller_length characters) is the
  // statement as the caller wrote it; input reads its upper-case copy. Both outlive the
  // lexer.
  void attachStatement(SqlTextInput* input, const char* caller_text, size_t caller_length);

  // The runtime's defaults print, skip or exit; the SQL lexer does none of that.
  // A character sequence no token matches is the invalid token 0, returned silently.
  ANTLRTokenType erraction() override;
  void errstd(const char* message) override;
  void panic(const char* message) override;
  int printMessage(FILE* file, const char* format, ...) override;
  // Makes the token (an SqlToken) with the text an action chose and its place.
  _ANTLRTokenPtr getToken() override;

  // Mode stack: a push saves the current mode and switches; a pop returns to the saved
  // one. A push beyond kMostSavedModes or a pop of an empty stack changes nothing and
  // records a failure (failure()).
  bool pushMode(int mode);
  bool popMode();
  int modeDepth() const { return mode_depth_; }
  int currentMode() const { return automaton; }
  bool inLineComment() const { return automaton == LINE_COMMENT; }

  // The current token as the caller wrote it (letter case kept); the second form
  // without the token's last character. Valid until the next call of either.
  const char* rawText();
  const char* rawTextButLast();
  // A copy of text with each doubled quote folded to one and the closing quote (the
  // last character) dropped. Valid until the next call.
  const char* unescape(const char* text, char quote);
  // The current token's place in the caller's text (end exclusive).
  size_t tokenBeginOffset() const;
  size_t tokenEndOffset() const;

  // SUCCESS, or the failure that stopped the lexer (STMT_TOO_COMPLEX for the mode
  // stack).
  KvStatus failure() const { return failure_; }

 protected:
  // Actions of tokens.g.
  void lineEnd();
  void countInnerLines();
  ANTLRTokenType rawToken(ANTLRTokenType type);
  ANTLRTokenType quotedToken(ANTLRTokenType type, char quote);
  ANTLRTokenType escapeToken(ANTLRTokenType type);
  ANTLRTokenType statementKeyword(ANTLRTokenType type, int mode);
  ANTLRTokenType wholeKeyword(ANTLRTokenType type);
  ANTLRTokenType nameUnlessQuote(ANTLRTokenType type);

 private:
  void recordFailure(KvStatus status);
  // Stream position just past the current token (the character read ahead excluded).
  size_t streamEnd() const;
  size_t streamBegin() const;
  // Counts the line ends inside the current token: at once, or (for a token handed to
  // the parser) when the next token is read, so that the token keeps its first line.
  void noteInnerLines(bool deferred);
  void applyPendingLines();
  void setTokenText(const char* text);
  int peekChar();
  bool nameCharFollows();

  SqlTextInput* input_ = nullptr;
  const char* caller_text_ = nullptr;
  size_t caller_length_ = 0;
  int32_t modes_[kModeStackSize] = {};
  int mode_depth_ = 0;
  size_t line_start_ = 0;          // stream position of the current line's first character
  int pending_lines_ = 0;          // line ends inside the last token, counted at the next one
  size_t pending_line_start_ = 0;
  std::string raw_;
  std::string unescaped_;
  std::string token_text_;
  bool has_token_text_ = false;
  KvStatus failure_ = 0;
