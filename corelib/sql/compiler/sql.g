/* The SQL grammar: one LL(1) grammar whose productions call the semantic actions on the
 * statement context, following the action protocol of sqlparser_base.h. The tokens and
 * lexer modes are tokens.g's.
 *
 * sql_statement is the start production: one statement chosen by its first token,
 * followed by one or more semicolons, and then the action that chooses the statement's
 * kind and executor. It returns the parse's signal (0 none, 1 a token did not match, 2 no
 * alternative fits); the exception handler below passes every signal up unchanged and
 * switches antlr's signal propagation on for every rule. Text after the semicolons is
 * not read: the parse driver appends " ;" so that every text ends a statement.
 */

class SqlParser : public SqlParserBase {

sql_statement
  : PK_SEMI_COLON ( PK_SEMI_COLON )*
  ;
  exception
    default : << *_retsignal = _signal; >>

}
