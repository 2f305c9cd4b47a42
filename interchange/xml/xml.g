/* Reader of XML data documents: the lexical modes of the DLG lexer and the LL(1)
 * grammar. Every action is a one-line call into the hand-written parse state
 * (parsestate.h), which builds the markup list, checks end tags and runs the hooks;
 * the runtime's printing, skipping and exiting defaults are replaced in
 * xmlparser_support.h and xmllexer_support.cc. The generated code lives in the
 * namespace kvxml::grammar.
 */

#header <<
#include "xmlparser_support.h"
>>

#lexprefix <<
#include "xmllexer_prefix.h"
>>

#lexmember <<
 public:
  /* A lexeme no rule of the mode accepts: reported once as a token of its own, so the
   * parser stops at the exact place with a syntax error. */
  ANTLRTokenType erraction() override;
  void errstd(const char* text) override;
  int printMessage(FILE* file, const char* format, ...) override;
  void panic(const char* message) override;
  /* The next token; a lexeme longer than the lexer takes is a lexical error. */
  _ANTLRTokenPtr getToken() override;
  /* Longest lexeme, in characters. */
  static constexpr int kMaxLexeme = 1 << 30;
  /* Doubles the text buffer (up to kMaxLexeme), moving *next_position along; returns
   * the new last usable position, or the old one when the buffer may not grow. */
  DLGChar* GrowLexemeBuffer(DLGChar** next_position);
 private:
  void CountNewlines();
  void EnterComment() { comment_return_ = automaton; mode(COMMENT); }
  void LeaveComment() { mode(comment_return_); }
  void EnterInstruction() { instruction_return_ = automaton; mode(PITARGET); }
  void LeaveInstruction() { mode(instruction_return_); }
  int comment_return_ = 0;
  int instruction_return_ = 0;
>>

#tokclass ANYTEXT { CHARDATA EN ENTITY_AMP ENTITY_LT ENTITY_GT ENTITY_APOS ENTITY_QUOT CHARREF }

/* Reported for a character that no rule of the current mode accepts. */
#token LEXERROR

/* Mode 0: tags and the document level. */
#lexclass START
#token Eof "@"
#token "[\ \t\r]+" <<skip();>>
#token "\n" <<newline(); skip();>>
#token COMMENT_START "\<!\-\-" <<EnterComment(); skip();>>
#token TAGHEADER "\<"
#token PI_START "\<?" <<EnterInstruction();>>
#token XMLDECL_START "\<?xml" <<mode(XMLDECL);>>
#token DOCTYPE_START "\<!DOCTYPE" <<mode(DOCTYPE);>>
#token KVPRIMARYKEY "[Kk][Vv][Pp][Rr][Ii][Mm][Aa][Rr][Yy][Kk][Ee][Yy]"
#token NAME "[a-zA-Z][a-zA-Z0-9\-_]*"
#token PKEY "[\ \t]+[Pp][Kk]"
#token EQ "=" <<mode(AFTEREQ);>>
#token TAGFOOTER "\>" <<mode(CONTENT);>>
#token EMPTYTAGFOOTER "/\>" <<mode(CONTENT);>>

/* Mode 1: inside a comment, back to the mode it began in. */
#lexclass COMMENT
#token "\n\r" <<newline(); skip();>>
#token "\n" <<newline(); skip();>>
#token "\r" <<skip();>>
#token "\-\-\>" <<LeaveComment(); skip();>>
#token "\-\n" <<newline(); skip();>>
#token "\-~[\-\n]" <<skip();>>
#token "~[\-\n\r]+" <<skip();>>

/* Mode 2: the XML declaration. */
#lexclass XMLDECL
#token "[\ \t\r]+" <<skip();>>
#token "\n" <<newline(); skip();>>
#token "\<!\-\-" <<EnterComment(); skip();>>
#token VERSION "version"
#token ENCODING "encoding"
#token SDDECL "standalone"
#token YES_NO "yes|no"
#token "=" <<return EQ;>>
#token QUOT "[\"']"
#token DECL_DATA "[a-zA-Z0-9\-.:_]+"
#token XMLDECL_END "?\>" <<mode(START);>>

/* Mode 3: the target of a processing instruction. */
#lexclass PITARGET
#token "\r" <<skip();>>
#token "\<!\-\-" <<EnterComment(); skip();>>
#token PI_TARGET "[a-zA-Z0-9\-.:_]+"
#token SPACE "[\ \t]" <<mode(PIDATA);>>
#token NEW_LINE "\n" <<newline(); mode(PIDATA);>>

/* Mode 4: the data of a processing instruction. */
#lexclass PIDATA
#token PI_CHAR "~[?\>]+" <<CountNewlines();>>
#token PI_CHAR2 "?"
#token PI_CHAR3 "\>"
#token PI_END "?\>" <<LeaveInstruction();>>

/* Mode 5: the document type declaration. */
#lexclass DOCTYPE
#token "[\ \t\r]+" <<skip();>>
#token "\n" <<newline(); skip();>>
#token "\<!\-\-" <<EnterComment(); skip();>>
#token DOCTYPE_END "\>" <<mode(START);>>
#token L_BRACK "\["
#token R_BRACK "\]"
#token ELEMENT_START "\<!ELEMENT" <<mode(ELEMENTDECL);>>
#token ATTLIST_START "\<!ATTLIST" <<mode(ATTLISTDECL);>>
#token SYSTEM "SYSTEM"
#token EMPTY "EMPTY"
#token ANY "ANY"
#token "[a-zA-Z0-9\-.:_]+" <<return NAME;>>

/* Mode 6: an element declaration. */
#lexclass ELEMENTDECL
#token "[\ \t\r]+" <<skip();>>
#token "\n" <<newline(); skip();>>
#token "\<!\-\-" <<EnterComment(); skip();>>
#token ELEMENT_END "\>" <<mode(DOCTYPE);>>
#token L_PAR "\("
#token R_PAR "\)"
#token COMMA ","
#token OR "\|"
#token QUESTION "?"
#token STAR "\*"
#token PLUS "\+"
#token "EMPTY" <<return EMPTY;>>
#token "ANY" <<return ANY;>>
#token PCDATA "#PCDATA"
#token "[a-zA-Z0-9\-.:_]+" <<return NAME;>>

/* Mode 7: an attribute-list declaration. */
#lexclass ATTLISTDECL
#token "[\ \t\r]+" <<skip();>>
#token "\n" <<newline(); skip();>>
#token "\<!\-\-" <<EnterComment(); skip();>>
#token ATTLIST_END "\>" <<mode(DOCTYPE);>>
#token S_QUOT "'" <<mode(DEFAULTS);>>
#token D_QUOT "\"" <<mode(DEFAULTD);>>
#token "\(" <<return L_PAR;>>
#token "\)" <<return R_PAR;>>
#token "\|" <<return OR;>>
#token STRING_TYPE "CDATA"
#token ID_TYPE "ID"
#token IDREF_TYPE "IDREF"
#token IDREFS_TYPE "IDREFS"
#token ENTITY_TYPE "ENTITY"
#token ENTITIES_TYPE "ENTITIES"
#token NMTOKEN_TYPE "NMTOKEN"
#token NMTOKENS_TYPE "NMTOKENS"
#token REQUIRED "#REQUIRED"
#token IMPLIED "#IMPLIED"
#token FIXED "#FIXED"
#token "[a-zA-Z0-9\-.:_]+" <<return NAME;>>

/* Modes 8 and 9: a quoted default value of an attribute-list declaration. */
#lexclass DEFAULTS
#token ATTVALUE_S "~['&\<]+" <<CountNewlines();>>
#token "'" <<mode(ATTLISTDECL); return S_QUOT;>>

#lexclass DEFAULTD
#token ATTVALUE_D "~[\"&\<]+" <<CountNewlines();>>
#token "\"" <<mode(ATTLISTDECL); return D_QUOT;>>

/* Mode 10: after "=" in a tag. */
#lexclass AFTEREQ
#token "[\ \t\r]+" <<skip();>>
#token "\n" <<newline(); skip();>>
#token "\<!\-\-" <<EnterComment(); skip();>>
#token "'" <<mode(VALUES); return S_QUOT;>>
#token "\"" <<mode(VALUED); return D_QUOT;>>

/* Modes 11 and 12: an attribute value in a tag. */
#lexclass VALUES
#token "~['&\<]+" <<CountNewlines(); return ATTVALUE_S;>>
#token "'" <<mode(START); return S_QUOT;>>

#lexclass VALUED
#token "~[\"&\<]+" <<CountNewlines(); return ATTVALUE_D;>>
#token "\"" <<mode(START); return D_QUOT;>>

/* Mode 13: element content. */
#lexclass CONTENT
#token "@" <<return Eof;>>
#token "\<!\-\-" <<EnterComment(); skip();>>
#token CHARDATA "~[\n&\<]+"
#token ENTITY_AMP "&amp;"
#token ENTITY_LT "&lt;"
#token ENTITY_GT "&gt;"
#token ENTITY_APOS "&apos;"
#token ENTITY_QUOT "&quot;"
/* A character reference, decimal or hexadecimal: the writer's form of a carriage return. */
#token CHARREF "&#[0-9]+;|&#x[0-9a-fA-F]+;"
#token EN "\n" <<newline();>>
#token ENDTAGHEADER "\</" <<mode(START);>>
#token "\<" <<mode(START); return TAGHEADER;>>
#token "\<?" <<EnterInstruction(); return PI_START;>>

class XMLParser : public ParserBase {
<<
 public:
  /* The parse state that every action reports to; set before the first rule runs. */
  void bindState(kvxml::ParseState* state) { state_ = state; }
  /* A syntax error: recorded in the parse state, which ends the parse (no message). */
  void syn(_ANTLRTokenPtr token, ANTLRChar* expected_group, SetWordType* expected_set, ANTLRTokenType expected,
           int k) override;
  /* The runtime's fatal errors end the parse instead of the process. */
  void panic(const char* message) override;
 private:
  kvxml::ParseState* state_ = nullptr;
  /* The text of a token the lexer made (an XMLToken), without measuring it again. */
  static std::string_view text(const ANTLRTokenPtr& token) {
    return static_cast<const kvxml::XMLToken*>(token.operator->())->view();
  }
>>

/* Entry: the prolog. The document's form (container mode) is known after it. */
prolog
  : xmlDecl ( pi )* { doctypeDecl ( pi )* }
  | doctypeDecl ( pi )*
  |
  ;

/* Never run: it tells the generator what may follow the prolog. */
documentShape
  : prolog ( TAGHEADER | Eof )
  ;

/* Entry: an optional XML declaration, then a required document type declaration. */
declarationCheck
  : { xmlDecl } doctypeDecl
  ;

xmlDecl
  : XMLDECL_START VERSION EQ QUOT DECL_DATA QUOT
    { ENCODING EQ QUOT DECL_DATA QUOT }
    { SDDECL EQ QUOT YES_NO QUOT }
    XMLDECL_END
  ;

pi
  : PI_START t:PI_TARGET <<state_->InstructionStart(text(t));>>
    ( SPACE | NEW_LINE )
    ( c:PI_CHAR <<state_->InstructionText(text(c));>>
    | c2:PI_CHAR2 <<state_->InstructionText(text(c2));>>
    | c3:PI_CHAR3 <<state_->InstructionText(text(c3));>>
    )*
    PI_END <<state_->InstructionEnd();>>
  ;

doctypeDecl
  : DOCTYPE_START NAME
    { SYSTEM QUOT NAME QUOT }
    { L_BRACK ( elementDecl | attlistDecl )* R_BRACK }
    DOCTYPE_END
  ;

elementDecl
  : ELEMENT_START n:NAME <<state_->ElementDeclStart(text(n));>> contentSpec ELEMENT_END
  ;

contentSpec
  : EMPTY
  | ANY
  | contentGroup
  ;

contentGroup
  : L_PAR contentItem ( ( COMMA | OR ) contentItem )* R_PAR { QUESTION | STAR | PLUS }
  ;

contentItem
  : PCDATA
  | n:NAME <<state_->ElementDeclName(text(n));>> { QUESTION | STAR | PLUS }
  | contentGroup
  ;

attlistDecl
  : ATTLIST_START n:NAME <<state_->AttlistStart(text(n));>> ( attributeDecl )* ATTLIST_END
    <<state_->AttlistEnd();>>
  ;

attributeDecl
  : n:NAME <<state_->AttributeDeclStart(text(n));>> attributeType defaultDecl
  ;

attributeType
  : STRING_TYPE <<state_->AttributeDeclType("CDATA");>>
  | ID_TYPE <<state_->AttributeDeclType("ID");>>
  | IDREF_TYPE <<state_->AttributeDeclType("IDREF");>>
  | IDREFS_TYPE <<state_->AttributeDeclType("IDREFS");>>
  | ENTITY_TYPE <<state_->AttributeDeclType("ENTITY");>>
  | ENTITIES_TYPE <<state_->AttributeDeclType("ENTITIES");>>
  | NMTOKEN_TYPE <<state_->AttributeDeclType("NMTOKEN");>>
  | NMTOKENS_TYPE <<state_->AttributeDeclType("NMTOKENS");>>
  | L_PAR NAME ( OR NAME )* R_PAR <<state_->AttributeDeclType("enumeration");>>
  ;

defaultDecl
  : REQUIRED <<state_->AttributeDeclDefault(kvxml::DefaultKind::kRequired);>>
  | IMPLIED <<state_->AttributeDeclDefault(kvxml::DefaultKind::kImplied);>>
  | FIXED <<state_->AttributeDeclDefault(kvxml::DefaultKind::kFixed);>> quotedValue
    <<state_->AttributeDeclValue();>>
  | <<state_->AttributeDeclDefault(kvxml::DefaultKind::kLiteral);>> quotedValue
    <<state_->AttributeDeclValue();>>
  ;

/* Entry: the start tag of the root element of a container document. */
rootStart
  : TAGHEADER n:NAME { PKEY } ( attribute )*
    ( TAGFOOTER <<state_->RootStart(text(n), false);>>
    | EMPTYTAGFOOTER <<state_->RootStart(text(n), true);>>
    )
  ;

/* Entry: the next child of the root (its markup is left in the parse state), or the
 * root's end tag and the end of the input. */
nextChild
  : ( skipped )*
    ( element
    | ENDTAGHEADER n:NAME TAGFOOTER <<state_->RootEnd(text(n));>> ( skipped )* Eof
    )
  ;

/* Entry: what may follow an empty root element. */
documentEnd
  : ( skipped )* Eof
  ;

/* Entry: the next top-level element of a document without a root, or the end of the
 * input. */
nextTopLevel
  : ( skipped )* ( element | Eof <<state_->MarkEnded();>> )
  ;

/* Text and instructions between elements: not part of any element. */
skipped
  : ANYTEXT
  | pi
  ;

/* An empty-element tag, or a start tag, content and an end tag: the two share their start
 * and part at the tag's end, so each tag is read once, with no guess ahead. */
element
  : TAGHEADER n:NAME { PKEY <<state_->KeyMarkSeen();>> } <<state_->StartTag(text(n), n->getLine());>>
    ( attribute )*
    ( f:EMPTYTAGFOOTER <<state_->EmptyEnd(f->getLine());>>
    | TAGFOOTER content ENDTAGHEADER e:NAME TAGFOOTER <<state_->EndTag(text(e), e->getLine());>>
    )
  ;

attribute
  : KVPRIMARYKEY EQ quotedValue <<state_->KeyAttribute();>>
  | n:NAME <<state_->AttributeName(text(n));>> EQ quotedValue <<state_->AttributeValue();>>
  ;

quotedValue
  : S_QUOT <<state_->ValueStart();>> ( v:ATTVALUE_S <<state_->ValueText(text(v));>> )* S_QUOT
  | D_QUOT <<state_->ValueStart();>> ( w:ATTVALUE_D <<state_->ValueText(text(w));>> )* D_QUOT
  ;

content
  : ( t:CHARDATA <<state_->Text(text(t));>>
    | EN <<state_->Text("\n");>>
    | ENTITY_AMP <<state_->Text("&");>>
    | ENTITY_LT <<state_->Text("<");>>
    | ENTITY_GT <<state_->Text(">");>>
    | ENTITY_APOS <<state_->Text("'");>>
    | ENTITY_QUOT <<state_->Text("\"");>>
    | r:CHARREF <<state_->CharacterReference(text(r));>>
    | element
    | pi
    )*
  ;

}
