// The KVODL scanner on its own: which token each text gives, what it pushes on the value
// stack, and how lines are counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "odl_grammar.hh"
#include "odl_parse.h"
#include "schema_test_support.h"

// The reentrant scanner's interface (generated with the prefix odl_scan_).
typedef void* yyscan_t;
int odl_scan_lex_init_extra(OdlScanState* extra, yyscan_t* scanner);
void odl_scan_restart(FILE* file, yyscan_t scanner);
int odl_scan_lex(yyscan_t scanner);
int odl_scan_lex_destroy(yyscan_t scanner);

namespace kvschema_test {
namespace {

// One token read and what it pushed: texts joined by '|', a marker written "^".
struct Token {
  int code;
  std::string pushed;
  bool operator==(const Token& other) const { return code == other.code && pushed == other.pushed; }
};

std::ostream& operator<<(std::ostream& out, const Token& token) {
  return out << "{" << token.code << ", \"" << token.pushed << "\"}";
}

class ScannerTest : public SchemaTest {
 protected:
  // Every token of `text` up to the end of input or an error token.
  std::vector<Token> Scan(const std::string& text) {
    ctx().error_file = Path("errors");
    FILE* input = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(input, nullptr);
    OdlScanState state;
    yyscan_t scanner = nullptr;
    odl_scan_lex_init_extra(&state, &scanner);
    odl_scan_restart(input, scanner);
    std::vector<Token> tokens;
    for (;;) {
      const int code = odl_scan_lex(scanner);
      if (code == 0) break;
      Token token{code, ""};
      std::vector<OdlValue> pushed;
      while (ctx().ValueCount() > 0) pushed.insert(pushed.begin(), ctx().PopValue());
      for (const OdlValue& value : pushed) {
        if (!token.pushed.empty()) token.pushed += "|";
        token.pushed += value.IsText() ? value.text : "^";
      }
      tokens.push_back(token);
      if (code == TOK_ODLerror) break;
    }
    odl_scan_lex_destroy(scanner);
    std::fclose(input);
    return tokens;
  }
};

TEST_F(ScannerTest, TokensAndTheTextsTheyPush) {
  struct Case {
    const char* input;
    std::vector<Token> want;
  };
  const Case cases[] = {
      // Synonyms give one token.
      {"Integer KvInteger", {{TOK_Integer, ""}, {TOK_Integer, ""}}},
      {"Byte Octet KvByte", {{TOK_Octet, ""}, {TOK_Octet, ""}, {TOK_Octet, ""}}},
      {"Date KvDate Nullable NULL KV_NULL", {{TOK_KvDate, ""}, {TOK_KvDate, ""}, {TOK_KvNullable, ""}, {TOK_NULL_, ""},
                                             {TOK_NULL_, ""}}},
      // Meta-schema names are string literals; keywords beat identifiers only when whole.
      {"KV_CLASS KV_CLASSES KV_CLASS_SEPARATOR", {{TOK_STRING_LITERAL, "KvClass"}, {TOK_STRING_LITERAL, "KvClasses"},
                                                  {TOK_KV_CLASS_SEPARATOR, ""}}},
      {"interfaces inout in", {{TOK_IDENTIFIER, "interfaces"}, {TOK_inout, ""}, {TOK_in, ""}}},
      {"class", {{TOK_class, ""}}},
      // Numbers: a sign belongs to the number written against it.
      {"12N 12.5N 12.N", {{TOK_NUMERIC_LITERAL, "12N"}, {TOK_NUMERIC_LITERAL, "12.5N"}, {TOK_NUMERIC_LITERAL, "12.N"}}},
      {"-12", {{TOK_INTEGER_LITERAL, "-12"}}},
      {"- 12", {{'-', ""}, {TOK_INTEGER_LITERAL, "12"}}},
      {"5-1", {{TOK_INTEGER_LITERAL, "5"}, {TOK_INTEGER_LITERAL, "-1"}}},
      {".5", {{'.', ""}, {TOK_INTEGER_LITERAL, "5"}}},
      {"5.e3", {{TOK_FLOATING_PT_LITERAL, "5."}, {TOK_IDENTIFIER, "e3"}}},
      {"1.5e-3 2E4 +3.25", {{TOK_FLOATING_PT_LITERAL, "1.5e-3"}, {TOK_FLOATING_PT_LITERAL, "2E4"},
                            {TOK_FLOATING_PT_LITERAL, "+3.25"}}},
      // Character literals push the character's value.
      {"'\\x41' '\\101' 'z' '\\n' '\\''", {{TOK_CHARACTER_LITERAL, "A"}, {TOK_CHARACTER_LITERAL, "A"},
                                           {TOK_CHARACTER_LITERAL, "z"}, {TOK_CHARACTER_LITERAL, "\n"},
                                           {TOK_CHARACTER_LITERAL, "'"}}},
      {"'ab'", {{TOK_IDENTIFIER, "ab"}}},
      // Strings: escapes, and a backslash before any other character keeps that character.
      {"\"a\\tb\\\"c\\\\d\\q\"", {{TOK_STRING_LITERAL, "a\tb\"c\\dq"}}},
      {"\"two\nlines\"", {{TOK_STRING_LITERAL, "two\nlines"}}},
      // Booleans push their text; unique_key and case_sensitive push a name and a marker.
      {"TRUE KV_FALSE", {{TOK_TRUE_, "TRUE"}, {TOK_FALSE_, "KV_FALSE"}}},
      {"unique_key case_sensitive", {{TOK_unique_key, "KvUniqueKey|^"}, {TOK_case_sensitive, "KvCaseSensitive|^"}}},
      // Punctuation; "::" is one token; other characters are skipped.
      {"A::b @ $ {", {{TOK_IDENTIFIER, "A"}, {TOK_DOUBLECOLON, ""}, {TOK_IDENTIFIER, "b"}, {'{', ""}}},
      // Comments; a "//" at the very end without a line end is two slashes.
      {"x // note\ny /* a\nb */ z", {{TOK_IDENTIFIER, "x"}, {TOK_IDENTIFIER, "y"}, {TOK_IDENTIFIER, "z"}}},
      {"x //", {{TOK_IDENTIFIER, "x"}, {'/', ""}, {'/', ""}}},
      // Preprocessor lines: '#' starts one only at the beginning of a line; the flag numbers
      // GNU cpp writes after a marker's first one are not tokens.
      {"#pragma once", {{TOK_CPP_LINE, ""}, {TOK_IDENTIFIER, "pragma"}, {TOK_IDENTIFIER, "once"}}},
      {"# 1 \"f.odl\" 1 3 4\n7", {{TOK_CPP_LINE, ""}, {TOK_INTEGER_LITERAL, "1"}, {TOK_STRING_LITERAL, "f.odl"},
                                  {TOK_INTEGER_LITERAL, "1"}, {TOK_INTEGER_LITERAL, "7"}}},
      {"x # 1", {{TOK_IDENTIFIER, "x"}, {TOK_INTEGER_LITERAL, "1"}}},
      {"x #line 4", {{TOK_IDENTIFIER, "x"}, {TOK_CPP_LINE, ""}, {TOK_INTEGER_LITERAL, "4"}}},
      {"#ident \"v\"", {{TOK_CPP_IDENT, ""}, {TOK_STRING_LITERAL, "v"}}},
      // End of input inside a comment or a string is an error.
      {"x /* open", {{TOK_IDENTIFIER, "x"}, {TOK_ODLerror, ""}}},
      {"\"open", {{TOK_ODLerror, ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.input), c.want) << c.input;
  }
  // Without a line end, what followed the slashes is scanned as tokens, zero bytes too
  // (skipped); the same with a line end is a comment.
  const std::string zeros(1 << 20, '\0');
  const std::vector<Token> slashes = {{TOK_IDENTIFIER, "x"}, {'/', ""}, {'/', ""}, {TOK_IDENTIFIER, "y"}, {'/', ""},
                                      {'/', ""}, {TOK_IDENTIFIER, "z"}};
  EXPECT_EQ(Scan("x //" + zeros + "y // z"), slashes);
  EXPECT_EQ(Scan("x //" + zeros + "y // z\n"), (std::vector<Token>{{TOK_IDENTIFIER, "x"}}));
  EXPECT_EQ(ctx().error_count, 2);
  EXPECT_NE(Errors().find("end of file inside a comment"), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("end of file inside a string literal"), std::string::npos) << Errors();
}

TEST_F(ScannerTest, LinesAreCountedInCommentsStringsAndEscapedLineEnds) {
  ctx().scan_line = 1;
  Scan("a /* 1\n2 */ \"x\ny\\\nz\" // c\nb\n");
  EXPECT_EQ(ctx().scan_line, 6);
}

}  // namespace
}  // namespace kvschema_test
