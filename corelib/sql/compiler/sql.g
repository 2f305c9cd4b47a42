/* The SQL grammar: one LL(1) grammar whose productions call the semantic actions on the
 * statement context through the action protocol of sqlparser_base.h (every action is
 * ACT(builder, arguments), a row of sqlactions.def). The tokens and lexer modes are
 * tokens.g's.
 *
 * sql_statement is the start production: one statement chosen by its first token,
 * followed by one or more semicolons, and then the action that chooses the statement's
 * kind and executor. It returns the parse's signal (0 none, 1 a token did not match, 2 no
 * alternative fits); the exception handler below passes every signal up unchanged and
 * switches antlr's signal propagation on for every rule. Text after the semicolons is
 * not read: the parse driver appends " ;" so that every text ends a statement.
 *
 * Choices are made on the next token, except at four places that look further ahead
 * with a syntactic predicate: a FROM list tries a join; a SELECTION( ) argument that is
 * a name is a selection expression when ',', ')' or a set operator follows the name; a
 * boolean primary tries a predicate; a block statement that is a name followed by ':'
 * is a labelled statement. None of them nests a guess of its own kind, so no text is
 * read more than twice.
 *
 * Token texts used after further tokens are read are kept in the arena (labelText()): the
 * token buffer recycles the tokens behind the parser. Local variables of rules are plain
 * values only: a guess that fails leaves its rules without unwinding them.
 */

class SqlParser : public SqlParserBase {

/* ---- Statements ----------------------------------------------------------------- */

sql_statement
  : << int insert_into = 0; >>
    ( select_statement semicolons << ACT(sqlChooseSelect); >>
    | set_statement semicolons
    | commit_statement semicolons << ACT(sqlChooseCommit); >>
    | rollback_statement semicolons << ACT(sqlChooseRollback); >>
    | delete_statement semicolons << ACT(sqlChooseDelete); >>
    | insert_statement > [insert_into] semicolons << if (insert_into) ACT(sqlChooseInsert); >>
    | update_statement semicolons << ACT(sqlChooseUpdate); >>
    | create_statement semicolons << ACT(sqlChooseCreate); >>
    | alter_statement semicolons
    | drop_statement semicolons
    | event_statement semicolons
    | compound_statement semicolons << ACT(sqlChooseBlock); >>
    | call_statement semicolons << ACT(sqlChooseCall); >>
    | compile_statement semicolons << ACT(sqlChooseCompile); >>
    | semicolons
    )
  ;
  exception
    default : << *_retsignal = _signal; >>

semicolons
  : ( PK_SEMI_COLON )+
  ;

/* ---- SET, COMMIT, ROLLBACK --------------------------------------------------------- */

set_statement
  : PK_SET ( set_transaction | set_connection | set_memory_quota )
  ;

set_transaction
  : PK_TRANSACTION PK_READ << ACT(sqlTransactionOptionsReset); >>
    ( PK_ONLY << ACT(sqlTransactionReadOnly); >>
      { v:PK_NAME << ACT(sqlTransactionVersionName, v->getText()); >> }
    | PK_WRITE << ACT(sqlTransactionReadWrite); >>
      { p:PK_U_INT << ACT(sqlTransactionPriority, p->getText()); >> }
    )
    << if (LA(1) == PK_SEMI_COLON) ACT(sqlChooseSetTransaction); >>
  ;

/* Accepted, and runs nothing: no executor is chosen. */
set_connection
  : PK_CONNECTION PK_NAME
  ;

set_memory_quota
  : PK_MEMORY_QUOTA q:PK_U_INT << ACT(sqlChooseSetMemoryQuota, sqlDecimalValue(q->getText())); >>
  ;

commit_statement
  : PK_COMMIT { PK_WORK } << ACT(sqlCommitOptionsReset); >>
    { PK_VERSION v:PK_NAME << ACT(sqlContextSetName, v->getText()); ACT(sqlCommitVersionName); >> }
  ;

rollback_statement
  : PK_ROLLBACK { PK_WORK }
  ;

/* ---- SELECT -------------------------------------------------------------------------- */

select_statement
  : PK_SELECT << ACT(sqlBeginQuery, 1); ACT(sqlQueryIsSelect); >>
    { PK_DISTINCT << ACT(sqlQueryDistinct); >> }
    select_item ( PK_COMMA select_item )*
    { into_variables }
    PK_FROM from_clause
    { where_clause } << ACT(sqlEndWhereClause); >>
    { group_by_clause } { having_clause } { order_by_clause } << ACT(sqlEndQueryClauses); >>
    { PK_LIMIT
      ( n:PK_NUM_INT << ACT(sqlQueryLimit, sqlDecimalValue(n->getText())); >>
      | PK_ALL << ACT(sqlQueryLimit, kSqlLimitAll); >>
      )
    }
    { PK_OFFSET o:PK_NUM_INT << ACT(sqlQueryOffset, sqlDecimalValue(o->getText())); >> }
    { PK_INTO r:PK_NAME << ACT(sqlSetResultSelection, r->getText()); >> }
  ;

select_item
  : ( expression << ACT(sqlAddSelectItem, 0); >>
    | PK_NULL << ACT(sqlAddSelectItem, 1); >>
    )
    { ( PK_AS a:PK_NAME << ACT(sqlContextSetName, a->getText()); ACT(sqlNameSelectItem); >>
      | b:PK_NAME << ACT(sqlContextSetName, b->getText()); ACT(sqlNameSelectItemWithoutAs); >>
      )
    }
  ;

into_variables
  : PK_INTO << ACT(sqlBeginIntoList); >> into_variable ( PK_COMMA into_variable )*
  ;

into_variable
  : n:PK_NAME << ACT(sqlAddIntoTarget, n->getText()); >>
  ;

/* ---- FROM sources ----------------------------------------------------------------- */

from_clause
  : << ACT(sqlBeginFrom); >>
    ( from_list | transition_source | selection_source )
    << ACT(sqlEndFrom); >>
  ;

from_list
  : ( joined_classes )? joined_classes << ACT(sqlEndJoin); >>
  | from_class ( PK_COMMA from_class )*
  | PK_SELF << ACT(sqlFromSelf); >>
  ;

from_class
  : << const char* class_name = nullptr; >>
    { PK_ONLY << ACT(sqlFromOnly); >> }
    c:PK_NAME << class_name = labelText(c); ACT(sqlAddFromClass, class_name); >>
    { { PK_AS } a:PK_NAME << ACT(sqlSetFromAlias, class_name, a->getText()); >> }
  ;

joined_classes
  : ( from_class | PK_O_PAR joined_classes PK_C_PAR ) ( join_step )+
  ;

join_step
  : { PK_NATURAL } { PK_INNER } PK_JOIN from_class
    { PK_ON << ACT(sqlBeginJoinCondition); >> boolean_primary << ACT(sqlAddJoinCondition); >> }
  ;

transition_source
  : << int kind = 0; int after = 0; >>
    ( PK_INSERTED << kind = 34; >> | PK_DELETED << kind = 33; >> | PK_UPDATED << kind = 36; >> )
    PK_O_PAR from_class PK_COMMA
    ( PK_BEFORE | PK_AFTER << after = 1; if (kind == 36) kind = 35; >> )
    ( v:PK_NAME << ACT(sqlAddFromTransition, kind, v->getText(), after); >>
    | PK_CURRENT << ACT(sqlAddFromTransition, kind, nullptr, after); >>
    )
    PK_C_PAR
  ;

selection_source
  : << KvOid class_id = 0; const char* alias = nullptr; >>
    selection_expression
    { { PK_AS } a:PK_NAME << alias = labelText(a); ACT(sqlNameFromSelection, alias, &class_id); >> }
    << ACT(sqlAddFromSelection, class_id); if (alias != nullptr) ACT(sqlSetFromAlias, alias, alias); >>
  ;

/* ---- Clauses ----------------------------------------------------------------------- */

where_clause
  : PK_WHERE << ACT(sqlBeginWhere); >> search_condition
  ;

group_by_clause
  : PK_GROUP PK_BY path_expression << ACT(sqlAddGroupItem); >>
    ( PK_COMMA path_expression << ACT(sqlAddGroupItem); >> )*
  ;

having_clause
  : PK_HAVING << ACT(sqlBeginHaving); >> search_condition << ACT(sqlEndHaving); >>
  ;

order_by_clause
  : PK_ORDER PK_BY << ACT(sqlBeginOrderBy); >> order_item ( PK_COMMA order_item )*
  ;

/* Each item is ascending unless DESC follows it. */
order_item
  : << ACT(sqlOrderAscending); >>
    path_expression
    { PK_ASC << ACT(sqlOrderAscending); >> | PK_DESC << ACT(sqlOrderDescending); >> }
    << ACT(sqlAddOrderItem); >>
  ;

/* ---- Selection expressions ------------------------------------------------------ */

/* A selection expression standing for a value: FROM, IN, VALUES, assignments. */
selection_expression
  : << ACT(sqlBeginSelectionExpr); >> selection_call << ACT(sqlEndSelectionExpr); >>
  ;

selection_union
  : selection_intersect
    { ( PK_UNION << ACT(sqlSelectionSetOperator, 1); >> | PK_EXCEPT << ACT(sqlSelectionSetOperator, 2); >> )
      selection_union
    }
  ;

selection_intersect
  : selection_primary { PK_INTERSECT << ACT(sqlSelectionSetOperator, 3); >> selection_intersect }
  ;

selection_primary
  : n:PK_NAME << ACT(sqlSelectionByName, n->getText()); >>
  | selection_call
  | PK_O_PAR << ACT(sqlBeginSelectionGroup); >> selection_union PK_C_PAR << ACT(sqlEndSelectionGroup); >>
  ;

selection_call
  : PK_SELECTION << ACT(sqlBeginSelectionCall); >>
    PK_O_PAR { selection_argument ( PK_COMMA selection_argument )* } PK_C_PAR
    << ACT(sqlEndSelectionCall); >>
  ;

/* A name is a selection (expression) when ',', ')' or a set operator follows it, else
 * the head of a path; '(' and SELECTION start a selection expression. */
selection_argument
  : ( PK_NAME ( PK_COMMA | PK_C_PAR | PK_UNION | PK_EXCEPT | PK_INTERSECT ) )? selection_operand
  | path_expression << ACT(sqlAddSelectionArgument); >>
  | selection_operand
  | PK_S_QUOTE t:PK_TEXT_QUOTE
    << ACT(sqlBeginNumber);
       if (t->getText()[0] != '\0' && (t->getText()[1] == 'x' || t->getText()[1] == 'X')) {
         ACT(sqlHexLiteral, t->getText());
       } else {
         ACT(sqlIntegerLiteral, t->getText());
       }
       ACT(sqlAddSelectionArgument);
    >>
  ;

selection_operand
  : << ACT(sqlBeginSelectionExpr); >> selection_union << ACT(sqlAddSelectionArgument); >>
  ;

/* ---- INSERT, UPDATE, DELETE ------------------------------------------------------- */

delete_statement
  : PK_DELETE PK_FROM << ACT(sqlBeginQuery, 0); >> from_clause { where_clause } << ACT(sqlEndWhereClause); >>
  ;

/* into_form: 1 when the INTO form was parsed. */
insert_statement > [int into_form]
  : << int columns = 0; $into_form = 0; >>
    PK_INSERT
    ( PK_INTO << ACT(sqlBeginQuery, 0); >> from_clause { column_list << columns = 1; >> }
      PK_VALUES << ACT(sqlBeginValues, columns); >> values_list { returning_clause }
      << $into_form = 1; >>
    | PK_O_PAR expression << ACT(sqlListOperand); >> PK_COMMA expression << ACT(sqlListSecondOperand); >>
      PK_COMMA expression PK_C_PAR << ACT(sqlListInsert); >>
    )
  ;

column_list
  : PK_O_PAR
    { path_expression << ACT(sqlAddTargetColumn); >> ( PK_COMMA path_expression << ACT(sqlAddTargetColumn); >> )* }
    PK_C_PAR
  ;

values_list
  : PK_O_PAR { value_item ( PK_COMMA value_item )* } PK_C_PAR
  ;

value_item
  : expression << ACT(sqlAddValue, 0); >>
  | selection_expression << ACT(sqlAddValue, 1); >>
  | PK_NULL << ACT(sqlAddNullValue); >>
  ;

returning_clause
  : PK_RETURNING { PK_REF PK_O_PAR PK_NAME PK_C_PAR } PK_INTO n:PK_NAME << ACT(sqlSetResultSelection, n->getText()); >>
  ;

update_statement
  : PK_UPDATE << ACT(sqlBeginUpdate); >> from_clause << ACT(sqlEndWhereClause); >> set_clause
    { where_clause } << ACT(sqlEndWhereClause); >> { returning_clause }
  ;

set_clause
  : PK_SET assignment ( PK_COMMA assignment )*
  ;

assignment
  : path_expression << ACT(sqlAddTargetColumn); >> PK_EQ value_item
  ;

/* ---- Search conditions ------------------------------------------------------------- */

search_condition
  : << ACT(sqlBeginCondition); >> or_condition << ACT(sqlEndCondition); >>
  ;

/* Loops rather than recursion: a long chain costs no parser stack. */
or_condition
  : and_condition ( PK_OR << ACT(sqlConditionOr); >> and_condition )*
  ;

and_condition
  : not_condition ( PK_AND << ACT(sqlConditionAnd); >> not_condition )*
  ;

not_condition
  : { PK_NOT << ACT(sqlNegate); >> } truth_test
  ;

/* IS TRUE and IS NOT FALSE keep the primary, IS FALSE and IS NOT TRUE invert it. */
truth_test
  : << int negated = 0; >>
    boolean_primary
    { PK_IS { PK_NOT << negated = 1; >> }
      ( PK_TRUE << if (negated) ACT(sqlNegateLastCondition); >>
      | PK_FALSE << if (!negated) ACT(sqlNegateLastCondition); >>
      | PK_UNKNOWN << ACT(sqlTruthTestUnknown, negated); >>
      )
    }
  ;

boolean_primary
  : ( predicate )? predicate << ACT(sqlEndPredicate); >>
  | PK_O_PAR << ACT(sqlBeginCondition); >> or_condition PK_C_PAR << ACT(sqlEndParenthesizedCondition); >>
  ;

predicate
  : << ACT(sqlBeginPredicate); >> predicate_body
  ;

predicate_body
  : quantified_in
  | expression << ACT(sqlPredicateLeftOperand); >> predicate_tail
  | method_predicate
  ;

predicate_tail
  : comparison
  | is_predicate
  | in_predicate
  | like_predicate
  | between_predicate
  | negated_predicate
  ;

negated_predicate
  : PK_NOT << ACT(sqlNegate); >> ( in_predicate | like_predicate | between_predicate )
  ;

comparison
  : comparison_operator comparison_operand
  ;

/* A predicate starts as an equality. */
comparison_operator
  : PK_EQ
  | PK_LESS_T << ACT(sqlCompareLess); >>
  | PK_LT_EQ << ACT(sqlCompareLessEqual); >>
  | PK_NOT_EQ << ACT(sqlCompareNotEqual); >>
  | PK_GREATER_T << ACT(sqlCompareGreater); >>
  | PK_GT_EQ << ACT(sqlCompareGreaterEqual); >>
  ;

comparison_operand
  : expression << ACT(sqlPredicateRightOperand); >>
  | ( PK_ANY | PK_ALL << ACT(sqlQuantifyAll); >> ) PK_O_PAR expression_list PK_C_PAR
  ;

expression_list
  : expression << ACT(sqlAddInListItem); >> ( PK_COMMA expression << ACT(sqlAddInListItem); >> )*
  ;

is_predicate
  : PK_IS { PK_NOT << ACT(sqlNegate); >> }
    ( PK_NULL << ACT(sqlPredicateIsNull); >>
    | PK_UNKNOWN << ACT(sqlPredicateIsUnknown); >>
    | PK_OF PK_O_PAR class_item ( PK_COMMA class_item )* PK_C_PAR
    )
  ;

class_item
  : << int only = 0; >>
    { PK_ONLY << only = 1; >> } n:PK_NAME << ACT(sqlPredicateIsOfClass, n->getText(), only); >>
  ;

/* A '(' after IN always opens a list. */
in_predicate
  : PK_IN
    ( PK_O_PAR expression_list PK_C_PAR
    | expression << ACT(sqlPredicateInExpression); >>
    )
  ;

like_predicate
  : PK_LIKE << ACT(sqlBeginLike); >>
    ( string_literal
    | n:PK_NAME << ACT(sqlLikeVariablePattern, n->getText(), KV_STRING, "LIKE predicate"); >>
    )
    { PK_ESCAPE e:PK_QUOTED_ESC << ACT(sqlContextSetName, e->getText()); ACT(sqlLikeEscape); >> }
    << ACT(sqlEndLike); >>
  ;

/* The AND between the bounds belongs to BETWEEN. */
between_predicate
  : PK_BETWEEN expression << ACT(sqlPredicateRightOperand); >>
    PK_AND expression << ACT(sqlPredicateBetween); >>
  ;

quantified_in
  : << ACT(sqlBeginQuantifiedIn); >>
    ( PK_ALL << ACT(sqlQuantifiedAll); >> | PK_ANY )
    list_operand << ACT(sqlQuantifiedLeft); >>
    PK_IN list_operand << ACT(sqlQuantifiedRight); ACT(sqlEndQuantifiedIn); >>
  ;

list_operand
  : << SqlPathShape shape = {}; ACT_AHEAD(sqlBeginPath); >>
    ( path[&shape]
      << if (shape.last == SqlPathShape::kName && !shape.method_called && !shape.head_call && !shape.static_step) {
           if (ACT(sqlResolveListOperand) != STS_KORVANE_SUCCESS) ACT(sqlResolvePath);
         } else if (shape.last == SqlPathShape::kCall && !shape.head_call && !shape.static_step) {
           ACT(sqlMethodCall, 0, 0);
         } else if (act()) {
           take(sqlReportError(STS_KORVANE_FAILURE, sqlContextStatement(ctx()), 0));
         }
      >>
    | selection_expression
    )
  ;

/* Accepted as written; METHOD reads the next word as a name, so IS never follows it. */
method_predicate
  : PK_METHOD PK_IS { PK_NOT } PK_COMPILED
  ;

/* ---- Expressions --------------------------------------------------------------------- */

expression
  : << ACT(sqlBeginExpression); >> term << ACT(sqlEndExpression); >>
  ;

/* A flat chain of operands and operators: the operator actions give it its shape. */
term
  : primary ( arithmetic_operator primary )*
  ;

arithmetic_operator
  : s:PK_SIGN << if (s->getText()[0] == '+') { ACT(sqlOperatorAdd); } else { ACT(sqlOperatorSubtract); } >>
  | PK_ASTERISK << ACT(sqlOperatorMultiply); >>
  | PK_DIV << ACT(sqlOperatorDivide); >>
  ;

/* One sign at most: a minus negates the primary, a plus does nothing. */
primary
  : { s:PK_SIGN << if (s->getText()[0] == '-') ACT(sqlNegateOperand); >> }
    ( operand << ACT(sqlAddOperand); >>
    | parenthesized_term
    )
  ;

operand
  : path_expression
  | literal
  | special_function
  | list_function
  ;

parenthesized_term
  : << int form = 0; const char* member = nullptr; >>
    PK_O_PAR << ACT(sqlBeginParenthesized); >> term
    { PK_AS c:PK_NAME << ACT(sqlTreatAsClass, c->getText()); >> }
    PK_C_PAR
    { PK_DOT m:PK_NAME << member = labelText(m); form = 1; ACT_AHEAD(sqlBeginPath); >>
      { method_arguments << form = 2; >> }
      << ACT(sqlParenthesizedMember, form, member); >>
    }
    << ACT(sqlEndParenthesized); >>
  ;

/* ---- Paths ------------------------------------------------------------------------- */

path_expression
  : << SqlPathShape shape = {}; ACT(sqlBeginPath); >>
    path[&shape] << resolvePath(shape); >>
  ;

path[SqlPathShape* shape]
  : << const char* head = nullptr; >>
    PK_ASTERISK << ACT(sqlPathAddAll, 0); shape->last = SqlPathShape::kName; >>
  | h:PK_NAME << head = labelText(h); shape->last = SqlPathShape::kName; >>
    { PK_O_PAR << shape->head_call = 1; >>
        expression << ++shape->head_arguments; >> ( PK_COMMA expression << ++shape->head_arguments; >> )*
      PK_C_PAR
    | subscript << shape->last = SqlPathShape::kSubscript; >>
    }
    << ACT(sqlPathAddName, head, 0, 0, 0); >>
    ( path_step[shape] )*
  | PK_SELF << ACT(sqlPathAddName, "SELF", 0, 0, 0); shape->last = SqlPathShape::kName; >>
    ( path_step[shape] )*
  | entry_point_ref[shape]
  ;

path_step[SqlPathShape* shape]
  : << int depth = ++shape->steps; int only = 0; int called = 0; int subscripted = 0; const char* name = nullptr; >>
    ( PK_DOT | PK_DCOLON << shape->static_step = 1; >> )
    ( n:PK_NAME << name = labelText(n); >>
      { method_arguments << called = 1; >> | subscript << subscripted = 1; >> }
      << ACT(sqlPathAddName, name, depth, 0, called);
         shape->last = called ? SqlPathShape::kCall : subscripted ? SqlPathShape::kSubscript : SqlPathShape::kName;
         if (called) shape->method_called = 1;
      >>
    | PK_O_PAR ( PK_ONLY << only = 1; >> | PK_CLASS ) c:PK_NAME PK_C_PAR
      << ACT(sqlPathAddName, c->getText(), depth, only, 0); shape->last = SqlPathShape::kName; >>
    | PK_ASTERISK << ACT(sqlPathAddAll, depth); shape->last = SqlPathShape::kName; >>
    | entry_point_ref[shape]
    )
  ;

entry_point_ref[SqlPathShape* shape]
  : PK_ENTRY_POINT PK_O_PAR d:PK_NAME << ACT(sqlPathAddName, d->getText(), -1, 0, 0); >> PK_C_PAR
    << shape->last = SqlPathShape::kEntryPoint; >>
  ;

subscript
  : PK_O_BRACKET expression PK_C_BRACKET
  ;

method_arguments
  : PK_O_PAR { method_argument ( PK_COMMA method_argument )* } PK_C_PAR
  ;

/* Each argument is compiled in a child context of its own. */
method_argument
  : << NEST_OPEN(); >> expression << NEST_CLOSE_ARGUMENT(); >>
  ;

/* ---- Functions --------------------------------------------------------------------- */

special_function
  : << SqlFunctionRequest request = {}; >>
    special_function_head[&request] << ACT(sqlSpecialFunction, &request); >>
  ;

special_function_head[SqlFunctionRequest* request]
  : PK_CARDINALITY PK_O_PAR expression PK_C_PAR << request->kind = 1; >>
  | PK_REF PK_O_PAR expression PK_C_PAR << request->kind = 7; >>
  | PK_EXTRACT PK_O_PAR f:PK_NAME << ACT(sqlExtractField, f->getText(), request); >>
    PK_FROM expression PK_C_PAR << request->kind = 24; >>
  | PK_CAST PK_O_PAR expression PK_AS
    ( data_type[&request->type] << request->kind = 18; >>
    | c:PK_NAME << ACT(sqlClassByName, c->getText(), &request->class_id); request->kind = 19; >>
    )
    PK_C_PAR
  | PK_LOOKUP PK_O_PAR l:PK_NAME << ACT(sqlClassByName, l->getText(), &request->class_id); >>
    PK_COMMA expression PK_C_PAR << request->kind = 32; >>
  ;

list_function
  : << SqlDataType type = {}; int count = 0; >>
    list_type[&type]
    PK_O_PAR { expression << ++count; >> ( PK_COMMA expression << ++count; >> )* } PK_C_PAR
    << ACT(sqlListConstructor, count, &type); >>
  ;

/* ---- Literals ---------------------------------------------------------------------- */

literal
  : string_literal
  | number_literal
  | timestamp_literal
  | interval_literal
  | date_literal
  | boolean_literal
  | bytes_literal
  | encoded_string_literal
  ;

string_literal
  : PK_S_QUOTE t:PK_TEXT_QUOTE << ACT(sqlStringLiteral, t->getText()); >>
  ;

number_literal
  : << ACT(sqlBeginNumber); >> number_value
  ;

signed_number
  : s:PK_SIGN << ACT(sqlBeginNumber); if (s->getText()[0] == '-') ACT(sqlNumberNegative); >>
    number_value
  ;

number_value
  : n:PK_NUM_INT << ACT(sqlIntegerLiteral, n->getText()); >>
  | r:PK_NUM_REAL1 << ACT(sqlRealLiteral, r->getText()); >>
  | f:PK_NUM_REAL2 << ACT(sqlRealLiteral, f->getText()); >>
  ;

/* Without AT, and with AT LOCAL, the text is local time. */
timestamp_literal
  : << int universal = 0; >>
    PK_TIMESTAMP PK_S_QUOTE t:PK_TEXT_QUOTE << ACT(sqlTimestampLiteral, t->getText()); >>
    { PK_AT ( PK_LOCAL | PK_UTC << universal = 1; >> | PK_GMT << universal = 1; >> ) }
    << if (!universal) ACT(sqlTimestampFromLocal); >>
  | PK_CURRENT_TS << ACT(sqlCurrentTimestamp); >>
  ;

date_literal
  : PK_DATE PK_S_QUOTE t:PK_TEXT_QUOTE << ACT(sqlDateLiteral, t->getText()); >>
  | PK_CURRENT_DATE << ACT(sqlCurrentDate); >>
  ;

interval_literal
  : PK_INTERVAL PK_S_QUOTE t:PK_TEXT_QUOTE << ACT(sqlIntervalLiteral, t->getText()); >>
  ;

boolean_literal
  : PK_TRUE << ACT(sqlBooleanLiteral, 1); >>
  | PK_FALSE << ACT(sqlBooleanLiteral, 0); >>
  ;

bytes_literal
  : PK_X PK_S_QUOTE t:PK_TEXT_QUOTE << ACT(sqlBytesLiteral, t->getText()); >>
  ;

/* Encodings 9 UTF-16 and 5 UTF-8, as in CHARACTER SET. */
encoded_string_literal
  : ( PK_N | PK_U_UTF16 ) PK_S_QUOTE t:PK_TEXT_QUOTE << ACT(sqlEncodedStringLiteral, t->getText(), 9); >>
  | PK_U_UTF8 PK_S_QUOTE u:PK_TEXT_QUOTE << ACT(sqlEncodedStringLiteral, u->getText(), 5); >>
  ;

/* ---- Compound statements ----------------------------------------------------------- */

compound_statement
  : PK_BEGIN << ACT(sqlBeginDml, 1); ACT(sqlBeginBlockStatement, 0); >>
    ( block_statement semicolons )*
    PK_END
  ;

/* A declaration stays in the enclosing context; every other statement is compiled in a
 * child context of its own. */
block_statement
  : declaration
  | nested_statement
  ;

nested_statement
  : << NEST_OPEN(); ACT(sqlBeginBlockStatement, LT(1)->getLine()); >>
    ( ( PK_NAME PK_COLON )? labelled_statement
    | control_statement
    | dml_in_block
    | assignment_statement
    | leave_statement
    | iterate_statement
    | return_statement
    | if_statement
    | signal_statement
    | resignal_statement
    | list_statement
    | expression << ACT(sqlExpressionStatement); >>
    | print_statement
    )
    << NEST_CLOSE_BLOCK(); >>
  ;

labelled_statement
  : l:PK_NAME PK_COLON << ACT(sqlSetLabel, l->getText()); >> control_statement
  ;

control_statement
  : ( compound_statement | for_statement | while_statement | loop_statement | repeat_statement )
    { e:PK_NAME << ACT(sqlCheckEndLabel, e->getText()); >> }
  ;

dml_in_block
  : << int insert_into = 0; ACT(sqlBeginDmlInBlock); >>
    ( select_statement << ACT(sqlChooseSelect); >>
    | update_statement << ACT(sqlChooseUpdate); >>
    | delete_statement << ACT(sqlChooseDelete); >>
    | insert_statement > [insert_into] << if (insert_into) ACT(sqlChooseInsert); >>
    )
    << ACT(sqlEndDmlInBlock); >>
  ;

declaration
  : PK_DECLARE ( handler_declaration | variable_declaration )
  ;

variable_declaration
  : << SqlDataType type = {}; const char* first = nullptr; >>
    n:PK_NAME << first = labelText(n); ACT(sqlDeclareVariableName, first); >>
    ( ( PK_COMMA m:PK_NAME << ACT(sqlDeclareVariableName, m->getText()); >> )*
      ( data_type[&type]
        { PK_DEFAULT default_value << ACT(sqlVariableDefault, &type, first); >> }
        << ACT(sqlDeclareVariables, &type, nullptr); >>
      | c:PK_NAME << ACT(sqlDeclareVariables, &type, c->getText()); >>
      )
    | PK_CONDITION << ACT(sqlDeclareCondition); >>
      { PK_FOR k:PK_NUM_INT << ACT(sqlConditionCode, k->getText()); >> }
    )
  ;

handler_declaration
  : ( PK_CONTINUE << ACT(sqlBeginHandler, 1); >> | PK_EXIT << ACT(sqlBeginHandler, 2); >> )
    PK_HANDLER PK_FOR handler_condition ( PK_COMMA handler_condition )*
    block_statement << ACT(sqlEndHandler); >>
  ;

handler_condition
  : << KvStatus code = 0; >>
    ( PK_KVEXCEPTION << code = STS_KVS_SQLEXCEPTION; >>
    | PK_DIVISION_BY_ZERO << code = STS_KVS_SQLDIVBYZERO; >>
    | PK_NULL_OBJECT << code = STS_KVS_SQLNULLOBJECT; >>
    | n:PK_NAME << ACT(sqlHandlerNamedCondition, n->getText()); code = STS_KVS_SQLUSREXCEPTION; >>
    )
    << ACT(sqlHandlerCondition, code); >>
  ;

/* SET inside a block is always an assignment. */
assignment_statement
  : PK_SET n:PK_NAME << ACT(sqlAssignTarget, n->getText()); >>
    { subscript << ACT(sqlAssignElement); >> }
    PK_EQ
    ( expression << ACT(sqlAssignExpression); >>
    | selection_expression << ACT(sqlAssignSelection); >>
    | PK_NULL << ACT(sqlAssignNull); >>
    )
    << ACT(sqlEndAssignment); >>
  ;

if_statement
  : PK_IF if_branch PK_END PK_IF
  ;

/* An empty child context ends the THEN statements; an ELSEIF is a nested branch in a
 * child context of its own; ELSE is followed by another empty child context. */
if_branch
  : << ACT(sqlBeginControl, 5); >>
    search_condition PK_THEN ( block_statement semicolons )*
    << NEST_OPEN(); NEST_CLOSE_BLOCK(); >>
    { PK_ELSEIF << NEST_OPEN(); >> if_branch << NEST_CLOSE_BLOCK(); >>
    | PK_ELSE << NEST_OPEN(); NEST_CLOSE_BLOCK(); >> ( block_statement semicolons )*
    }
  ;

for_statement
  : << const char* variable = nullptr; >>
    PK_FOR n:PK_NAME << variable = labelText(n); >> PK_AS << ACT(sqlBeginForLoop, variable); >>
    select_statement << ACT(sqlEndDmlInBlock); >>
    PK_DO ( block_statement semicolons )* PK_END PK_FOR
  ;

while_statement
  : PK_WHILE << ACT(sqlBeginControl, 11); >> search_condition
    PK_DO ( block_statement semicolons )* PK_END PK_WHILE
  ;

loop_statement
  : PK_LOOP << ACT(sqlBeginControl, 12); >> ( block_statement semicolons )* PK_END PK_LOOP
  ;

repeat_statement
  : PK_REPEAT << ACT(sqlBeginControl, 13); >> ( block_statement semicolons )*
    PK_UNTIL search_condition PK_END PK_REPEAT
  ;

leave_statement
  : PK_LEAVE n:PK_NAME << ACT(sqlLeaveOrIterate, n->getText(), 8); >>
  ;

iterate_statement
  : PK_ITERATE n:PK_NAME << ACT(sqlLeaveOrIterate, n->getText(), 24); >>
  ;

/* RETURN; and RETURN NULL; return no value. */
return_statement
  : << int valued = 0; int null_value = 0; >>
    PK_RETURN
    { expression << valued = 1; >> | PK_NULL << null_value = 1; >> }
    << if (valued) {
         ACT(sqlReturn, 0);
       } else if (null_value || LA(1) == PK_SEMI_COLON) {
         ACT(sqlReturn, 1);
       }
    >>
  ;

signal_statement
  : PK_SIGNAL n:PK_NAME << ACT(sqlSignal, n->getText()); >>
    { PK_SET PK_MESSAGE_TEXT PK_EQ PK_S_QUOTE t:PK_TEXT_QUOTE << ACT(sqlSignalMessage, t->getText()); >> }
  ;

resignal_statement
  : PK_RESIGNAL << ACT(sqlResignal); >>
  ;

list_statement
  : PK_ADD PK_O_PAR expression << ACT(sqlListOperand); >> PK_COMMA expression PK_C_PAR << ACT(sqlListAdd); >>
  | PK_REMOVE PK_O_PAR expression << ACT(sqlListOperand); >> PK_COMMA expression PK_C_PAR << ACT(sqlListRemove); >>
  ;

print_statement
  : PK_PRINT expression << ACT(sqlPrint); >>
  ;

/* ---- CALL, COMPILE ----------------------------------------------------------------- */

call_statement
  : << int static_call = 0; const char* first = nullptr; const char* method = nullptr; >>
    PK_CALL << ACT(sqlBeginDml, 1); >>
    ( c:PK_NAME << static_call = 1; ACT(sqlPathAddName, c->getText(), 0, 0, 0); >> PK_DCOLON
    | PK_LOOKUP PK_O_PAR d:PK_NAME << first = labelText(d); >> PK_COMMA PK_S_QUOTE k:PK_TEXT_QUOTE
      << ACT(sqlPathAddName, first, 0, 0, 0); ACT(sqlPathAddName, k->getText(), 2, 0, 0); >>
      PK_C_PAR PK_DOT
    )
    m:PK_NAME << method = labelText(m); >> method_arguments
    << ACT(sqlPathAddName, method, 1, 0, 1); ACT(sqlMethodCall, static_call, 1); >>
  ;

compile_statement
  : << const char* method = nullptr; >>
    PK_COMPILE << if (!parseOnly()) ACT(sqlBeginDdl); >>
    ( PK_ALL { PK_METHODS } << ACT(sqlNewMethodDefinition, nullptr, 0); >>
    | PK_METHOD m:PK_NAME << method = labelText(m); >> PK_FOR c:PK_NAME
      << ACT(sqlNewMethodDefinition, method, 0); ACT(sqlSetMethodClass, c->getText()); >>
    )
  ;

/* ---- CREATE, ALTER, DROP, EVENT ---------------------------------------------------- */

create_statement
  : PK_CREATE << if (!parseOnly()) ACT(sqlBeginDdl); >>
    ( class_definition | index_or_dictionary | method_definition )
  ;

class_definition
  : ( PK_CLASS | PK_TABLE ) n:PK_NAME << ACT(sqlDdlBeginClass, n->getText()); >>
    { ( PK_UNDER | PK_INHERIT ) s:PK_NAME << ACT(sqlDdlAddSuperclass, s->getText()); >>
      ( PK_COMMA t:PK_NAME << ACT(sqlDdlAddSuperclass, t->getText()); >> )*
    }
    PK_O_PAR
    { column_definition << ACT(sqlDdlAttachItem); >>
      ( PK_COMMA ( column_definition << ACT(sqlDdlAttachItem); >> | table_constraint ) )*
    }
    PK_C_PAR
  ;

/* An attribute when a data type follows the name, a relationship otherwise. */
column_definition
  : << SqlDataType type = {}; const char* name = nullptr; >>
    n:PK_NAME << name = labelText(n); >>
    ( data_type[&type] << ACT(sqlDdlNewAttribute, name, &type); >>
      { PK_DEFAULT ( default_value << ACT(sqlDdlSetDefault); >> | PK_NULL << ACT(sqlDdlSetDefaultNull); >> ) }
      { PK_NOT << ACT(sqlDdlSetNotNull); >> PK_NULL | PK_NULL }
    | relationship_definition[name]
    )
  ;

relationship_definition[const char* name]
  : << int readonly = 0; int collection = 0; int ordered = 1; int sign = 1; const char* minimum = nullptr;
       const char* inverse_class = nullptr; >>
    { PK_READONLY << readonly = 1; >> }
    { ( PK_RELATIONSHIP | PK_REFERENCES )
      { PK_LIST << collection = 1; >> | PK_SET << collection = 1; ordered = 0; >> }
    }
    << ACT(sqlDdlNewRelationship, name, readonly, collection, ordered); >>
    PK_O_PAR c:PK_NAME << ACT(sqlDdlAddSuccessorClass, c->getText()); >>
    ( PK_COMMA d:PK_NAME << ACT(sqlDdlAddSuccessorClass, d->getText()); >> )*
    PK_C_PAR
    { PK_CARDINALITY PK_O_PAR a:PK_NUM_INT << minimum = labelText(a); >> PK_COMMA
      { s:PK_SIGN << if (s->getText()[0] == '-') sign = -1; >> }
      b:PK_NUM_INT << ACT(sqlDdlSetCardinality, minimum, b->getText(), sign); >> PK_C_PAR
    }
    { PK_INVERSE i:PK_NAME << inverse_class = labelText(i); >> PK_DOT r:PK_NAME
      << ACT(sqlDdlSetInverse, inverse_class, r->getText()); >>
    }
  ;

table_constraint
  : << const char* constraint = nullptr; const char* column = nullptr; const char* referenced = nullptr;
       int position = 0; int primary = 0; >>
    { PK_CONSTRAINT n:PK_NAME << constraint = labelText(n); >> }
    ( ( PK_PRIMARY PK_KEY << primary = 1; >> | PK_UNIQUE )
      PK_O_PAR c:PK_NAME << ACT(sqlDdlAddConstraintIndex, constraint, c->getText());
                            if (primary) ACT(sqlDdlSetPrimaryKey); >>
      { PK_DESC << ACT(sqlDdlSetCriterionOrder, 0, 0); >> }
      ( PK_COMMA d:PK_NAME << ++position; ACT(sqlDdlAddConstraintCriterion, d->getText()); >>
        { PK_DESC << ACT(sqlDdlSetCriterionOrder, position, 0); >> }
      )*
      PK_C_PAR
    | PK_FOREIGN PK_KEY PK_O_PAR f:PK_NAME << column = labelText(f); >> ( PK_COMMA PK_NAME )* PK_C_PAR
      PK_REFERENCES r:PK_NAME << referenced = labelText(r); >>
      PK_O_PAR k:PK_NAME << ACT(sqlDdlAddForeignKey, referenced, k->getText(), column); >> ( PK_COMMA PK_NAME )*
      PK_C_PAR
    )
  ;

default_value
  : literal
  | signed_number
  | selection_expression
  | list_default
  ;

list_default
  : << SqlDataType type = {}; >>
    list_type[&type] << ACT(sqlDdlBeginListDefault, type.type); >>
    PK_O_PAR { list_default_element ( PK_COMMA list_default_element )* } PK_C_PAR
    << ACT(sqlDdlEndListDefault); >>
  ;

list_default_element
  : ( literal | signed_number ) << ACT(sqlDdlAddListDefaultElement); >>
  ;

/* The seven values of a data type, into *type. */
data_type[SqlDataType* type]
  : << int varying = 0; >>
    PK_ANY << type->type = 3; type->max_size = -1; type->max_elements = -1; type->encoding = 1; >>
  | ( PK_AUDIO << type->type = 5; >> | PK_IMAGE << type->type = 6; >> | PK_VIDEO << type->type = 7; >>
    | PK_TEXT << type->type = 8; >> | PK_CLOB << type->type = 8; >>
    | PK_BYTES << type->type = 39; >> | PK_BLOB << type->type = 39; >>
    )
    { data_size[type] } { character_set[type] }
  | PK_BOOLEAN << type->type = 10; >>
  | PK_TIMESTAMP << type->type = 30; >>
  | PK_DATE << type->type = 26; >>
  | PK_INTERVAL << type->type = 34; >>
  | ( PK_LONG | PK_BIGINT ) << type->type = 50; >>
  | ( PK_BYTE | PK_TINYINT ) << type->type = 38; >>
  | ( PK_SHORT | PK_SMALLINT ) << type->type = 42; >>
  | ( PK_INT | PK_INTEGER ) << type->type = 46; >>
  | PK_CHAR { data_size[type] } << type->type = type->max_size > 1 ? 14 : 9; >>
  | PK_CHARACTER { PK_VARYING << varying = 1; >> } << type->type = varying ? 14 : 9; >>
  | PK_DOUBLE { PK_PRECISION } << type->type = 18; >>
  | ( PK_FLOAT | PK_REAL ) << type->type = 22; >>
  | PK_NULL << type->type = 4; >>
  | PK_STRING << type->type = 14; >> { character_set[type] }
  | PK_VARCHAR { data_size[type] } << type->type = 14; >> { character_set[type] }
  | PK_NVARCHAR { data_size[type] } << type->type = 14; type->encoding = 9; >>
  | numeric_type[type]
  | PK_SELECTION PK_O_PAR c:PK_NAME << type->type = 2; ACT(sqlSelectionClass, c->getText(), &type->class_id); >>
    PK_C_PAR
  | PK_TABLE << ACT(sqlClearTableColumns); >> PK_O_PAR table_column ( table_column )* PK_C_PAR
    << type->type = 73; >>
  | list_type[type]
  ;

/* '(' size ')', the size in units of K or M when one of them follows the digits. */
data_size[SqlDataType* type]
  : PK_O_PAR n:PK_NUM_INT { u:PK_NAME } PK_C_PAR << type->max_size = sizeValue(n, u); >>
  ;

character_set[SqlDataType* type]
  : PK_CHARACTER PK_SET ( PK_UTF8 << type->encoding = 5; >> | PK_UTF16 << type->encoding = 9; >> )
  ;

/* NUMERIC is (19, 2); NUMERIC(p) is (p, 0). */
numeric_type[SqlDataType* type]
  : ( PK_NUMERIC | PK_DECIMAL ) << type->type = 54; type->precision = 19; type->scale = 2; >>
    { PK_O_PAR p:PK_NUM_INT << type->precision = sqlDecimalValue(p->getText()); type->scale = 0; >>
      { PK_COMMA s:PK_NUM_INT << type->scale = sqlDecimalValue(s->getText()); >> }
      PK_C_PAR
    }
  ;

list_type[SqlDataType* type]
  : PK_LIST PK_O_PAR list_element[type]
    { PK_COMMA n:PK_NUM_INT << type->max_elements = sqlDecimalValue(n->getText()); >> }
    PK_C_PAR
  ;

list_element[SqlDataType* type]
  : PK_BOOLEAN << type->type = 11; >>
  | PK_TIMESTAMP << type->type = 31; >>
  | PK_DATE << type->type = 27; >>
  | PK_INTERVAL << type->type = 35; >>
  | ( PK_LONG | PK_BIGINT ) << type->type = 51; >>
  | ( PK_SHORT | PK_SMALLINT ) << type->type = 43; >>
  | ( PK_INTEGER | PK_INT ) << type->type = 47; >>
  | PK_DOUBLE << type->type = 19; >>
  | ( PK_FLOAT | PK_REAL ) << type->type = 23; >>
  | numeric_type[type] << type->type = 55; >>
  | ( PK_CHARACTER PK_VARYING
    | PK_VARCHAR { data_size[type] }
    | PK_NVARCHAR { data_size[type] } << type->encoding = 9; >>
    | PK_STRING
    )
    << type->type = 15; >>
    { character_set[type] }
  ;

table_column
  : << SqlDataType type = {}; const char* name = nullptr; >>
    n:PK_NAME << name = labelText(n); >> data_type[&type] << ACT(sqlAddTableColumn, name, &type); >> { PK_COMMA }
  ;

index_or_dictionary
  : << int unique = 0; >>
    { PK_UNIQUE << unique = 1; >> } ( index_definition | dictionary_definition )
    << ACT(sqlDdlSetUnique, unique); >>
  ;

index_definition
  : << const char* index = nullptr; >>
    PK_INDEX i:PK_NAME << index = labelText(i); >> PK_ON c:PK_NAME << ACT(sqlDdlBeginIndex, index, c->getText()); >>
    PK_O_PAR index_criterion << ACT(sqlDdlCountCriterion); >>
    ( PK_COMMA index_criterion << ACT(sqlDdlCountCriterion); >> )*
    PK_C_PAR
  ;

index_criterion
  : << int order = 1; int key_size = -1; const char* attribute = nullptr; >>
    n:PK_NAME << attribute = labelText(n); >>
    { PK_ASC | PK_DESC << order = 0; >> }
    { s:PK_NUM_INT << key_size = sqlDecimalValue(s->getText()); >> }
    << ACT(sqlDdlSetCriterion, attribute, order, key_size); >>
  ;

/* After CASE SENSITIVE only MAKE_ENTRY may follow, after MAKE_ENTRY nothing. */
dictionary_definition
  : << int sensitive = 0; const char* dictionary = nullptr; const char* class_name = nullptr;
       const char* attribute = nullptr; const char* make_entry = nullptr; >>
    PK_ENTRY_POINT PK_DICTIONARY d:PK_NAME << dictionary = labelText(d); >>
    PK_ON c:PK_NAME << class_name = labelText(c); >>
    PK_O_PAR a:PK_NAME << attribute = labelText(a); >> PK_C_PAR
    { PK_CASE PK_SENSITIVE << sensitive = 1; >> }
    { PK_MAKE_ENTRY m:PK_NAME << make_entry = labelText(m); >> }
    << ACT(sqlDdlBeginDictionary, dictionary, attribute, class_name, sensitive, sensitive, make_entry); >>
  ;

method_definition
  : << int is_static = 0; SqlDataType returns = {}; const char* return_class = nullptr; >>
    { PK_INSTANCE | PK_STATIC << is_static = 1; >> }
    PK_METHOD m:PK_NAME << ACT(sqlNewMethodDefinition, m->getText(), is_static); >>
    PK_O_PAR { method_parameter ( PK_COMMA method_parameter )* } PK_C_PAR << ACT(sqlMethodParametersEnd); >>
    PK_RETURNS ( data_type[&returns] | r:PK_NAME << return_class = labelText(r); >> )
    PK_FOR c:PK_NAME << ACT(sqlMethodHeader, &returns, return_class, c->getText()); >>
    compound_statement << ACT(sqlCheckMethodReturns); >>
  ;

method_parameter
  : << int mode = 1; SqlDataType type = {}; const char* name = nullptr; const char* class_name = nullptr; >>
    { PK_IN | PK_OUT << mode = 2; >> | PK_INOUT << mode = 3; >> }
    n:PK_NAME << name = labelText(n); >>
    ( data_type[&type] | c:PK_NAME << class_name = labelText(c); >> )
    << ACT(sqlDeclareParameter, name, mode, &type, class_name); >>
  ;

alter_statement
  : PK_ALTER << if (!parseOnly()) ACT(sqlBeginDdl); >> alter_class
  ;

/* The choices run whatever the status. */
alter_class
  : ( PK_TABLE | PK_CLASS ) n:PK_NAME << ACT(sqlDdlBeginClass, n->getText()); >>
    ( alter_drop << ACT(sqlChooseAlterDrop); >>
    | alter_add << ACT(sqlChooseAlterAdd); >>
    | alter_alter << ACT(sqlChooseAlterAlter); >>
    )
  ;

alter_drop
  : << int which = 0; >>
    PK_DROP
    ( PK_ATTRIBUTE << which = 1; >>
    | ( PK_RELATIONSHIP | PK_REFERENCES ) << which = 2; >>
    | ( PK_UNDER | PK_INHERIT ) << which = 3; >>
    )
    n:PK_NAME << ACT(sqlDdlNameProperty, n->getText(), which); >>
  ;

/* The keyword does not decide the form of the column: its own next token does. */
alter_add
  : PK_ADD
    ( ( PK_ATTRIBUTE | PK_RELATIONSHIP | PK_REFERENCES ) column_definition << ACT(sqlDdlAttachItem); >>
    | ( PK_UNDER | PK_INHERIT ) n:PK_NAME << ACT(sqlDdlNameProperty, n->getText(), 3); >>
    )
  ;

alter_alter
  : PK_ALTER ( PK_ATTRIBUTE | PK_RELATIONSHIP | PK_REFERENCES ) column_definition << ACT(sqlDdlAttachItem); >>
  ;

drop_statement
  : PK_DROP ( drop_schema_object | drop_selection )
  ;

drop_schema_object
  : << if (!parseOnly()) ACT(sqlBeginDdl); >>
    ( drop_class | drop_index | drop_dictionary | drop_method )
    << ACT(sqlChooseDrop); >>
  ;

drop_class
  : ( PK_TABLE | PK_CLASS ) n:PK_NAME << ACT(sqlDdlBeginClass, n->getText()); >>
  ;

drop_index
  : PK_INDEX n:PK_NAME << ACT(sqlDdlBeginIndex, n->getText(), nullptr); >>
  ;

drop_dictionary
  : PK_ENTRY_POINT PK_DICTIONARY n:PK_NAME
    << ACT(sqlDdlBeginDictionary, n->getText(), nullptr, nullptr, 0, 0, nullptr); >>
  ;

drop_method
  : << const char* method = nullptr; >>
    PK_METHOD m:PK_NAME << method = labelText(m); >> PK_FOR c:PK_NAME
    << ACT(sqlNewMethodDefinition, method, 0); ACT(sqlSetMethodClass, c->getText()); >>
  ;

drop_selection
  : << if (!parseOnly()) ACT(sqlBeginDml, 0); >>
    PK_SELECTION n:PK_NAME << ACT(sqlDropSelectionName, n->getText()); ACT(sqlChooseDropSelection); >>
  ;

event_statement
  : PK_EVENT event_body << ACT(sqlChooseEvent); >>
  ;

event_body
  : PK_SUBSCRIBE << ACT(sqlEventSubscribe); >> number_literal << ACT(sqlEventNumber); >>
  | PK_UNSUBSCRIBE << ACT(sqlEventUnsubscribe); >>
  | PK_NOTIFY << ACT(sqlEventNotify); >> number_literal << ACT(sqlEventNumber); >>
  | PK_WAIT << ACT(sqlEventWait); >> ( number_literal | signed_number ) << ACT(sqlEventNumber); >>
  ;

}
