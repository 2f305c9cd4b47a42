// The SQL lexer: the token-name table, and texts lexed to tokens with their texts and
// places, table-driven.
// The parser runtime declares a member FAIL, which gtest defines as a macro: the runtime
// comes first.
#include "parsedriver_internal.h"
#include "sqlparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kvsql::grammar;  // the generated lexer, parser and token numbers

// The parser's token names in number order: the keywords and tokens by name, the
// skipped and mode-only tokens by their expressions.
const char* const kTokenNames[] = {
    R"(Invalid)", R"(Eof)", R"((~[\n])*\n)", R"(\n)", R"(\*/)", R"(\*~[/])",
    R"(~[\*\n]+)", R"(PK_NAME)", R"(PK_TEXT_QUOTE)", R"([\ \t]+)", R"(\n)", R"(PK_ASTERISK)",
    R"(PK_O_PAR)", R"(PK_ENTRY_POINT)", R"(")", R"([\ \t]+)", R"(\n)", R"(\015)",
    R"(PK_SEMI_COLON)", R"(PK_COMMA)", R"(PK_DOT)", R"(PK_TO)", R"(PK_AS)", R"(PK_USER)",
    R"(PK_DEFAULT)", R"(PK_SLASH)", R"(PK_AT)", R"(PK_TRANSACTION)", R"(PK_CONNECTION)", R"(PK_OFF)",
    R"(PK_READ)", R"(PK_ONLY)", R"(PK_WRITE)", R"(PK_U_INT)", R"(PK_MEMORY_QUOTA)", R"(PK_WORK)",
    R"(PK_VERSION)", R"(PK_CURRENT)", R"(PK_LINE_CMT)", R"(PK_MLINE_CMT)", R"(")", R"([\ \t]+)",
    R"(\n)", R"(\015)", R"(PK_IN)", R"(PK_IS)", R"(PK_OF)", R"(PK_OR)",
    R"(PK_AND)", R"(PK_NOT)", R"(PK_ALL)", R"(PK_ANY)", R"(PK_LIKE)", R"(PK_BETWEEN)",
    R"(PK_NULL)", R"(PK_UNKNOWN)", R"(PK_ESCAPE)", R"(PK_HAVING)", R"(PK_GROUP)", R"(PK_CLASS)",
    R"(PK_FROM)", R"(PK_INSERTED)", R"(PK_DELETED)", R"(PK_UPDATED)", R"(PK_WHERE)", R"(PK_ORDER)",
    R"(PK_BY)", R"(PK_INTO)", R"(PK_SET)", R"(PK_VALUES)", R"(PK_RETURNING)", R"(PK_JOIN)",
    R"(PK_INNER)", R"(PK_NATURAL)", R"(PK_DISTINCT)", R"(PK_AFTER)", R"(PK_BEFORE)", R"(PK_LIMIT)",
    R"(PK_OFFSET)", R"(PK_SIGN)", R"(PK_X)", R"(PK_N)", R"(PK_CARDINALITY)", R"(PK_REF)",
    R"(PK_CAST)", R"(PK_EXTRACT)", R"(PK_LOOKUP)", R"(PK_LIST)", R"(PK_NUM_INT)", R"(PK_NUM_REAL1)",
    R"(PK_NUM_REAL2)", R"(PK_NUM_HEX)", R"(PK_TIMESTAMP)", R"(PK_INTERVAL)", R"(PK_LOCAL)", R"(PK_UTC)",
    R"(PK_GMT)", R"(PK_CURRENT_TS)", R"(PK_DATE)", R"(PK_CURRENT_DATE)", R"(PK_TRUE)", R"(PK_FALSE)",
    R"(PK_EQ)", R"(PK_LESS_T)", R"(PK_LT_EQ)", R"(PK_NOT_EQ)", R"(PK_GREATER_T)", R"(PK_GT_EQ)",
    R"(PK_DIV)", R"(PK_C_PAR)", R"(PK_SELECTION)", R"(PK_UNION)", R"(PK_INTERSECT)", R"(PK_EXCEPT)",
    R"(PK_COLON)", R"(PK_DCOLON)", R"(PK_O_BRACKET)", R"(PK_C_BRACKET)", R"(PK_SELF)", R"(PK_SELECT)",
    R"(PK_DELETE)", R"(PK_INSERT)", R"(PK_UPDATE)", R"(PK_REMOVE)", R"(PK_COMPILED)", R"(PK_IF)",
    R"(PK_THEN)", R"(PK_ELSE)", R"(PK_ELSEIF)", R"(PK_DO)", R"(PK_END)", R"(PK_FOR)",
    R"(PK_LOOP)", R"(PK_BEGIN)", R"(PK_LEAVE)", R"(PK_UNTIL)", R"(PK_WHILE)", R"(PK_REPEAT)",
    R"(PK_RETURN)", R"(PK_DECLARE)", R"(PK_ITERATE)", R"(PK_CONTINUE)", R"(PK_HANDLER)", R"(PK_CONDITION)",
    R"(PK_EXIT)", R"(PK_PRINT)", R"(PK_SIGNAL)", R"(PK_RESIGNAL)", R"(PK_MESSAGE_TEXT)", R"(PK_KVEXCEPTION)",
    R"(PK_DIVISION_BY_ZERO)", R"(PK_NULL_OBJECT)", R"(PK_AUDIO)", R"(PK_IMAGE)", R"(PK_VIDEO)", R"(PK_TEXT)",
    R"(PK_CLOB)", R"(PK_BOOLEAN)", R"(PK_LONG)", R"(PK_BIGINT)", R"(PK_BYTE)", R"(PK_TINYINT)",
    R"(PK_BYTES)", R"(PK_BLOB)", R"(PK_SHORT)", R"(PK_SMALLINT)", R"(PK_INT)", R"(PK_INTEGER)",
    R"(PK_CHAR)", R"(PK_CHARACTER)", R"(PK_DOUBLE)", R"(PK_PRECISION)", R"(PK_STRING)", R"(PK_VARCHAR)",
    R"(PK_NVARCHAR)", R"(PK_VARYING)", R"(PK_FLOAT)", R"(PK_REAL)", R"(PK_NUMERIC)", R"(PK_DECIMAL)",
    R"(PK_UTF7)", R"(PK_UTF8)", R"(PK_UTF16)", R"(PK_UTF32)", R"(PK_U_UTF8)", R"(PK_U_UTF16)",
    R"(PK_ON)", R"(PK_OUT)", R"(PK_INOUT)", R"(PK_ADD)", R"(PK_ASC)", R"(PK_CASE)",
    R"(PK_DESC)", R"(PK_DROP)", R"(PK_ALTER)", R"(PK_INDEX)", R"(PK_TABLE)", R"(PK_UNDER)",
    R"(PK_MAKE_ENTRY)", R"(PK_UNIQUE)", R"(PK_METHOD)", R"(PK_METHODS)", R"(PK_STATIC)", R"(PK_INSTANCE)",
    R"(PK_RETURNS)", R"(PK_COMPARE)", R"(PK_INHERIT)", R"(PK_INVERSE)", R"(PK_READONLY)", R"(PK_ATTRIBUTE)",
    R"(PK_SENSITIVE)", R"(PK_DICTIONARY)", R"(PK_REFERENCES)", R"(PK_RELATIONSHIP)", R"(PK_CONSTRAINT)", R"(PK_PRIMARY)",
    R"(PK_FOREIGN)", R"(PK_KEY)", R"(PK_S_QUOTE)", R"(")", R"([\ \t]+)", R"(\n)",
    R"(\015)", R"(PK_QUOTED_ESC)", R"([\ \t]+)", R"(\n)", R"(\015)", R"(PK_SUBSCRIBE)",
    R"(PK_UNSUBSCRIBE)", R"(PK_NOTIFY)", R"(PK_WAIT)", R"(PK_PASSWD)", R"([\ \t]+)", R"(\n)",
    R"(\015)", R"(PK_CONNECT)", R"(PK_DISCONNECT)", R"(PK_COMMIT)", R"(PK_ROLLBACK)", R"(PK_CREATE)",
    R"(PK_EVENT)", R"(PK_CALL)", R"(PK_COMPILE)",
};

TEST(SqlTokenTable, TheParserNamesEveryTokenInItsNumber) {
  ASSERT_EQ(std::size(kTokenNames), 243u);
  ASSERT_EQ(static_cast<size_t>(SqlParser::SET_SIZE), std::size(kTokenNames));
  for (size_t number = 0; number < std::size(kTokenNames); ++number) {
    EXPECT_STREQ(SqlParser::tokenName(static_cast<int>(number)), kTokenNames[number]) << number;
  }
}

struct Lexed {
  std::string token;  // NAME:text, with the token's name less its PK_ prefix
  int line;
  int column;
};

// Lexes text as the parse driver would (the upper-case copy with " ;" appended), up to
// the end of input.
std::vector<Lexed> Lex(const char* text) {
  const size_t length = strlen(text);
  const std::string copy = sqlparse_detail::UpperCaseCopy(text, length);
  SqlTextInput input(copy.data(), copy.size(), length);
  SqlLexer lexer(&input, kSqlTokenTextSize);
  lexer.attachStatement(&input, text, length);
  std::vector<Lexed> out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto* token = static_cast<SqlToken*>(lexer.getToken());
    const int type = token->getType();
    std::string name = SqlParser::tokenName(type);
    if (name.rfind("PK_", 0) == 0) name.erase(0, 3);
    out.push_back({name + ":" + token->getText(), token->getLine(), token->beginColumn()});
    delete token;
    if (type == Eof) break;
  }
  return out;
}

std::vector<std::string> Tokens(const char* text) {
  std::vector<std::string> tokens;
  for (const Lexed& t : Lex(text)) tokens.push_back(t.token);
  return tokens;
}

using Names = std::vector<std::string>;

TEST(SqlLexer, TextsGiveTheirTokens) {
  const struct {
    const char* text;
    Names tokens;
  } cases[] = {
      // Keywords whatever their case; names keep the caller's case.
      {"select a from B", {"SELECT:SELECT", "NAME:a", "FROM:FROM", "NAME:B", "SEMI_COLON:;", "Eof:"}},
      // Numbers: the lexer never backs up.
      {"SELECT 0XG", {"SELECT:SELECT", "Invalid:0X", "NAME:G", "SEMI_COLON:;", "Eof:"}},
      {"SELECT 0x1f", {"SELECT:SELECT", "NUM_HEX:0X1F", "SEMI_COLON:;", "Eof:"}},
      {"SELECT 1E", {"SELECT:SELECT", "Invalid:1E", "SEMI_COLON:;", "Eof:"}},
      {"SELECT 12.34.5 1E-3",
       {"SELECT:SELECT", "NUM_REAL1:12.34", "NUM_REAL2:.5", "NUM_REAL1:1E-3", "SEMI_COLON:;", "Eof:"}},
      // After a dot a name is read in the member mode; a dot before digits is a number.
      {"SELECT A.B, A.1",
       {"SELECT:SELECT", "NAME:A", "DOT:.", "NAME:B", "COMMA:,", "NAME:A", "NUM_REAL2:.1", "SEMI_COLON:;", "Eof:"}},
      {"SELECT a.\"in\"\"x\" FROM",
       {"SELECT:SELECT", "NAME:a", "DOT:.", "NAME:in\"x", "FROM:FROM", "SEMI_COLON:;", "Eof:"}},
      // A name that begins with a keyword is a name.
      {"SELECT ENTRY_POINTX ENTRY_POINT",
       {"SELECT:SELECT", "NAME:ENTRY_POINTX", "ENTRY_POINT:ENTRY_POINT", "SEMI_COLON:;", "Eof:"}},
      // Strings and quoted names fold their doubled quotes.
      {"SELECT 'It''s' \"a\"\"b\"",
       {"SELECT:SELECT", "S_QUOTE:'", "TEXT_QUOTE:It's", "NAME:a\"b", "SEMI_COLON:;", "Eof:"}},
      // X and N prefix a literal only when a quote follows at once.
      {"SELECT x'0F', N'n', x",
       {"SELECT:SELECT", "X:X", "S_QUOTE:'", "TEXT_QUOTE:0F", "COMMA:,", "N:N", "S_QUOTE:'", "TEXT_QUOTE:n", "COMMA:,",
        "NAME:x", "SEMI_COLON:;", "Eof:"}},
      // The escape character: one token between quotes, the quote itself included.
      {"SELECT ESCAPE ''' ESCAPE 'ab'",
       {"SELECT:SELECT", "ESCAPE:ESCAPE", "QUOTED_ESC:'", "ESCAPE:ESCAPE", "QUOTED_ESC:ab", "SEMI_COLON:;", "Eof:"}},
      // Session statements.
      {"SET MEMORY_QUOTA 10MB",
       {"SET:SET", "MEMORY_QUOTA:MEMORY_QUOTA", "U_INT:10M", "NAME:B", "SEMI_COLON:;", "Eof:"}},
      {"SET M K", {"SET:SET", "U_INT:M", "U_INT:K", "SEMI_COLON:;", "Eof:"}},
      // A password runs to the next blank, the semicolon included.
      {"CONNECT TO db USER u/Pw;",
       {"CONNECT:CONNECT", "TO:TO", "NAME:db", "USER:USER", "NAME:u", "SLASH:/", "PASSWD:Pw;", "SEMI_COLON:;", "Eof:"}},
      // EVENT arguments know no comma and no block comment.
      {"EVENT NOTIFY 1, 2",
       {"EVENT:EVENT", "NOTIFY:NOTIFY", "NUM_INT:1", "Invalid:,", "NUM_INT:2", "SEMI_COLON:;", "Eof:"}},
      {"EVENT WAIT /*", {"EVENT:EVENT", "WAIT:WAIT", "Invalid:/", "Invalid:*", "SEMI_COLON:;", "Eof:"}},
      // No name may start a statement; a keyword followed by name characters is none.
      {"foo", {"Invalid:F", "Invalid:O", "Invalid:O", "SEMI_COLON:;", "Eof:"}},
      {"SELECTA", {"Invalid:SELECT", "Invalid:A", "SEMI_COLON:;", "Eof:"}},
      {"(", {"Invalid:(", "SEMI_COLON:;", "Eof:"}},
      // Comments, and one left open at the end of the text.
      {"SELECT /* a ** b */ a -- rest", {"SELECT:SELECT", "NAME:a", "SEMI_COLON:;", "Eof:"}},
      {";;", {"SEMI_COLON:;", "SEMI_COLON:;", "SEMI_COLON:;", "Eof:"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(SqlLexer, EveryLineEndCountsAndTokensKeepTheirOwnText) {
  // A string over two lines: the tokens after it lie on the lines the caller sees, and a
  // name there reads its own text, not the text of the line before.
  const std::vector<Lexed> lexed = Lex("SELECT 'a\nb', c\n  dd /* x *\n*/ e");
  const struct {
    const char* token;
    int line;
    int column;
  } expected[] = {{"SELECT:SELECT", 1, 1}, {"S_QUOTE:'", 1, 8}, {"TEXT_QUOTE:a\nb", 1, 9}, {"COMMA:,", 2, 3},
                  {"NAME:c", 2, 5},        {"NAME:dd", 3, 3},   {"NAME:e", 4, 4},           {"SEMI_COLON:;", 4, 6}};
  ASSERT_EQ(lexed.size(), std::size(expected) + 1);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(lexed[i].token, expected[i].token) << i;
    EXPECT_EQ(lexed[i].line, expected[i].line) << lexed[i].token;
    EXPECT_EQ(lexed[i].column, expected[i].column) << lexed[i].token;
  }
}

TEST(SqlLexer, LongTokensKeepAllTheirText) {
  // Longer than the lexer's own token buffer: the text comes from the caller's statement.
  const std::string body(20000, 'q');
  const std::string name(9000, 'n');
  const std::string text = "SELECT '" + body + "''" + body + "' " + name;
  const std::vector<std::string> tokens = Tokens(text.c_str());
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[2], "TEXT_QUOTE:" + body + "'" + body);
  EXPECT_EQ(tokens[3], "NAME:" + name);
}

}  // namespace
