// The suite's grammars in one program, and in one translation unit: each keeps its token
// numbers, parser and lexer in its own namespace, so their headers go together and each
// parser reads its own language beside the others.
//
// The parser runtime declares a member FAIL, which gtest defines as a macro: the runtime
// and the generated headers come first.
// clang-format off
#include "parsedriver_internal.h"
#include "sqlparser.h"
#include "xmlparser_support.h"
#include "XMLLexer.h"
#include "XMLParser.h"
#include "kveditorcore_tokens.h"
#include "KvLiteralLexer.h"
#include "KvLiteralParser.h"
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kveditor/literal_state.h"
#include "kvxml/status.h"
#include "parsecontext.h"
#include "sql_test_support.h"

namespace {

// The same token names stand for other numbers in each grammar, and each parser's token
// table names its own.
TEST(GrammarsTogether, EachGrammarKeepsItsOwnTokens) {
  EXPECT_STREQ(kvxml::grammar::XMLParser::tokenName(kvxml::grammar::COMMA), "COMMA");
  EXPECT_STREQ(kveditor::grammar::KvLiteralParser::tokenName(kveditor::grammar::COMMA), "COMMA");
  EXPECT_NE(static_cast<int>(kvxml::grammar::COMMA), static_cast<int>(kveditor::grammar::COMMA));
  EXPECT_STREQ(kvsql::grammar::SqlParser::tokenName(kvsql::grammar::PK_COMMA), "PK_COMMA");
  EXPECT_NE(static_cast<int>(kvsql::grammar::PK_COMMA), static_cast<int>(kvxml::grammar::COMMA));
}

class GrammarsTogetherTest : public kvsqltest::StatementFixture {
 protected:
  KvStatus ParseSql(const std::string& text) {
    int column = 0;
    int line = 0;
    int end_column = 0;
    return sqlRunParse<kvsql::grammar::SqlParser>(ctx_, text.c_str(), &column, &line, &end_column,
                                                  [](kvsql::grammar::SqlParser& parser) {
                                                    int signal = 0;
                                                    parser.sql_statement(&signal);
                                                    return signal;
                                                  });
  }
};

TEST_F(GrammarsTogetherTest, EachParserReadsItsOwnLanguage) {
  EXPECT_EQ(ParseSql("COMMIT WORK"), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(ParseSql("COMMIT <a/>"), STS_KORVANE_SYNTAX_ERROR);

  std::unique_ptr<kvxml::ParseContext> xml = kvxml::ParseContext::ForText("<a><b>1</b></a>");
  ASSERT_EQ(xml->ReadProlog(), STS_KVXML_SUCCESS);
  XMLMarkupList markup;
  ASSERT_EQ(xml->ReadElement(&markup), STS_KVXML_SUCCESS);
  EXPECT_EQ(markup.size(), 5u);  // a, b, the text 1, /b, /a
  EXPECT_EQ(kvxml::ParseContext::ForText("COMMIT WORK;")->ReadProlog(), STS_KVXML_INVALXML);

  kveditor::LiteralState literal;
  literal.StartCounting("{1, 2, 3}", KV_INTEGER_LIST);
  EXPECT_EQ(literal.ParseLiteral(), 0);
  EXPECT_EQ(static_cast<int>(literal.sizes()[0]), 3);
  literal.StartCounting("<a/>", KV_INTEGER_LIST);
  EXPECT_NE(literal.ParseLiteral(), 0);
}

}  // namespace
