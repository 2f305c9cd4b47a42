/* KVODL grammar: an LALR(1) parser whose productions, in this order, are the language's.
 * Tokens carry no values: the scanner pushes their texts on the value stack of the
 * context, and the rule actions (odl_actions.h) pop them. That only works with yacc's
 * reduction timing: in a state whose only action is a reduction the parser reduces
 * without reading the next token, so keep bison's default reductions (no LAC, no
 * canonical LR). The stacks start with room for 200 entries and grow to 10,000.
 *
 * Conflicts: none shift/reduce and 38 reduce/reduce, all between HEADER_LINE and
 * DEFINITION for a C++ include or a line marker at the start of a file; the earlier rule
 * (HEADER_LINE) is taken, which accepts the most files. Bison pins counts only for GLR
 * parsers, so the build checks them (run_bison.cmake). */

%code top {
#include <cstring>
#include "odl_actions.h"
#include "odl_parse.h"
#include "diagnostics.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
}

%code provides {
int odl_scan_lex(void* scanner);
#define odllex odl_scan_lex
void odlerror(void* scanner, const char* message);
}

%define api.prefix {odl}
%define api.token.prefix {TOK_}
%parse-param {void* scanner}
%lex-param {void* scanner}

%token IDENTIFIER INTEGER_LITERAL FLOATING_PT_LITERAL NUMERIC_LITERAL CHARACTER_LITERAL STRING_LITERAL
%token TRUE_ FALSE_ NULL_ CPP_LINE CPP_IDENT DOUBLECOLON
%token interface persistent transient class attribute relationship readonly inverse criteria
%token unique_key case_sensitive make_entry_function entry_point_of order_by oneway in out inout
%token raises context module extent key keys property_list interface_list attribute_list
%token relationship_list
%token kv_property kv_classes kv_index kv_entry_point_dictionary kv_attribute kv_relationship
%token kv_method kv_container_parameters kv_instance_of
%token KV_ASCEND KV_DESCEND CXX_INCLUDE KV_CLASS_SEPARATOR
%token const_ typedef_ union_ switch_ case_ default_ exception_
%token Struct Enum Sequence Void Array Bag List Set UTF8 UTF16
%token Any Integer Long Short Octet Float Double Char String Boolean KvDate KvInterval KvNumeric
%token Timestamp KvText KvAudio KvImage KvVideo KvBytes KvNullable

%start ODL_FILE

%%

ODL_FILE
    : %empty
    | HEADER_LINES SPECIFICATION
    | SPECIFICATION
    | HEADER_LINES
    ;

HEADER_LINES
    : HEADER_LINES HEADER_LINE
    | HEADER_LINE
    ;

HEADER_LINE
    : KV_CXX_INCLUDE
    | KV_CPP_LINE
    | KV_CLASS_SEPARATOR '=' STRING_LITERAL ';' { odl_set_class_separator(); }
    ;

SPECIFICATION
    : SPECIFICATION DEFINITION
    | DEFINITION
    ;

DEFINITION
    : KV_CPP_LINE
    | KV_CXX_INCLUDE
    | ODL_DEFINITION
    | KV_DEFINITION { odl_end_element(); }
    ;

KV_DEFINITION
    : KV_INTERFACE_DCL ';'
    | KV_ATT_DCL ';'
    | KV_REL_DCL ';'
    | KV_GLOBAL_INDEX ';'
    | KV_EP_DICT ';'
    ;

KV_INTERFACE_DCL
    : KV_INTERFACE_HEADER '{' KV_INTERFACE_BODY '}'
    | KV_INTERFACE_HEADER '{' '}'
    ;

KV_INTERFACE_HEADER
    : INTERFACE_NAME INHERITANCE_SPEC ODL_TYPE_PROPERTY_LIST PERSISTENT_DCL { odl_check_persistent_class(); }
    | INTERFACE_NAME ODL_TYPE_PROPERTY_LIST PERSISTENT_DCL { odl_check_persistent_class(); }
    | INTERFACE_NAME INHERITANCE_SPEC PERSISTENT_DCL { odl_check_persistent_class(); }
    | INTERFACE_NAME PERSISTENT_DCL { odl_check_persistent_class(); }
    ;

PERSISTENT_DCL
    : ':' persistent
    ;

INTERFACE_NAME
    : interface KV_IDENTIFIER { odl_begin_class(); }
    ;

INHERITANCE_SPEC
    : ':' KV_IDENTIFIERS { odl_set_superclasses(); }
    ;

KV_INTERFACE_BODY
    : KV_INTERFACE_BODY KV_EXPORT
    | KV_EXPORT
    ;

KV_EXPORT
    : KV_ATT_DCL ';' { odl_end_element(); }
    | KV_REL_DCL ';' { odl_end_element(); }
    | KV_INDEX ';' { odl_end_element(); }
    | KV_EP_DICT ';' { odl_end_element(); }
    | KV_OP_DCL ';' { odl_end_element(); }
    | KV_METHOD ';' { odl_end_element(); }
    | KV_META_EXTENSION ';'
    | KV_TYPE_DCL ';'
    | KV_CONST_DCL ';'
    | KV_EXCEPT_DCL ';'
    | KV_CPP_LINE
    ;

KV_TYPE_DCL
    : ODL_TYPE_DCL { odl_warn_type_in_class(); }
    ;

KV_CONST_DCL
    : ODL_CONST_DCL { odl_warn_const_in_class(); }
    ;

KV_EXCEPT_DCL
    : ODL_EXCEPT_DCL { odl_warn_exception_in_class(); }
    ;

KV_ATT_DCL
    : KV_ATT_DECLARATION
    | KV_ATT_DEFINITION
    ;

KV_ATT_DECLARATION
    : KV_ATTRIBUTE KV_IDENTIFIER { odl_use_shared_attribute(); }
    ;

KV_ATT_DEFINITION
    : readonly KV_LOCAL_ATT { odl_set_readonly(); }
    | KV_LOCAL_ATT
    | KV_GLOBAL_ATT
    ;

KV_LOCAL_ATT
    : KV_LOCAL_ATT_HEADER KV_ATT_PROPERTIES
    | KV_LOCAL_ATT_HEADER
    ;

KV_GLOBAL_ATT
    : KV_GLOBAL_ATT_HEADER KV_ATT_PROPERTIES
    | KV_GLOBAL_ATT_HEADER
    ;

KV_LOCAL_ATT_HEADER
    : ATTRIBUTE KV_ATT_TYPE_DESC KV_IDENTIFIER KV_ARRAY_SIZE_LIST { odl_define_attribute(); }
    | ATTRIBUTE KV_ATT_TYPE_DESC KV_IDENTIFIER { odl_define_attribute(); }
    ;

KV_GLOBAL_ATT_HEADER
    : KV_ATTRIBUTE KV_ATT_TYPE_DESC KV_IDENTIFIER KV_ARRAY_SIZE_LIST { odl_define_shared_attribute(); }
    | KV_ATTRIBUTE KV_ATT_TYPE_DESC KV_IDENTIFIER { odl_define_shared_attribute(); }
    ;

KV_ATT_TYPE_DESC
    : KV_ATT_SINGLE_TYPE
    | '{' KV_ATT_TYPE_LIST '}'
    | KV_ATT_TYPE_DESC KvNullable { odl_type_nullable(); }
    ;

KV_ATTRIBUTE
    : kv_attribute { odl_push_marker(); }
    ;

ATTRIBUTE
    : attribute { odl_push_marker(); }
    ;

KV_ATT_TYPE_LIST
    : KV_ATT_SINGLE_TYPE
    | KV_ATT_TYPE_LIST ',' KV_ATT_SINGLE_TYPE
    ;

KV_ATT_SINGLE_TYPE
    : KV_ATT_BASIC_TYPE { odl_push_type(); }
    | KV_ATT_COLL_TYPE { odl_push_type(); }
    | KV_ATT_NOCOLL_TYPE { odl_push_type(); }
    ;

KV_ATT_STRING_TYPE
    : String { odl_type(OdlTypeRule::kString); }
    | String '<' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kStringSized); }
    ;

KV_ATT_TEXT_TYPE
    : KvText { odl_type(OdlTypeRule::kText); }
    | KvText '<' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kTextSized); }
    ;

KV_ATT_BASIC_TYPE
    : KV_ATT_STRING_TYPE { odl_type(OdlTypeRule::kEncodingDefault); }
    | KV_ATT_STRING_TYPE UTF8 { odl_type(OdlTypeRule::kEncodingUtf8); }
    | KV_ATT_STRING_TYPE UTF16 { odl_type(OdlTypeRule::kEncodingUtf16); }
    | KvInterval { odl_type(OdlTypeRule::kInterval); }
    | KvNumeric { odl_type(OdlTypeRule::kNumeric); }
    | KvNumeric '(' INTEGER_LITERAL ',' INTEGER_LITERAL ')' { odl_type(OdlTypeRule::kNumericPrecision); }
    | Timestamp { odl_type(OdlTypeRule::kTimestamp); }
    | KvDate { odl_type(OdlTypeRule::kDate); }
    | KV_ATT_TEXT_TYPE { odl_type(OdlTypeRule::kEncodingDefault); }
    | KV_ATT_TEXT_TYPE UTF8 { odl_type(OdlTypeRule::kEncodingUtf8); }
    | KV_ATT_TEXT_TYPE UTF16 { odl_type(OdlTypeRule::kEncodingUtf16); }
    | KvAudio { odl_type(OdlTypeRule::kAudio); }
    | KvAudio '<' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kAudioSized); }
    | KvImage { odl_type(OdlTypeRule::kImage); }
    | KvImage '<' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kImageSized); }
    | KvVideo { odl_type(OdlTypeRule::kVideo); }
    | KvVideo '<' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kVideoSized); }
    | KvBytes { odl_type(OdlTypeRule::kBytes); }
    | KvBytes '<' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kBytesSized); }
    | Boolean { odl_type(OdlTypeRule::kBoolean); }
    | Float { odl_type(OdlTypeRule::kFloat); }
    | Double { odl_type(OdlTypeRule::kDouble); }
    | Integer { odl_type(OdlTypeRule::kInteger); }
    | Long { odl_type(OdlTypeRule::kLong); }
    | Short { odl_type(OdlTypeRule::kShort); }
    | Octet { odl_type(OdlTypeRule::kOctet); }
    | Any { odl_type(OdlTypeRule::kAny); }
    ;

KV_ATT_NOCOLL_TYPE
    : Char { odl_type(OdlTypeRule::kChar); }
    | NULL_ { odl_type(OdlTypeRule::kNull); odl_push_type(); }
    ;

KV_ATT_COLL_TYPE
    : Bag '<' KV_ATT_BASIC_TYPE '>' { odl_type(OdlTypeRule::kBag); }
    | List '<' KV_ATT_BASIC_TYPE '>' { odl_type(OdlTypeRule::kList); }
    | List '<' KV_ATT_BASIC_TYPE ',' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kListBounded); }
    | Set '<' KV_ATT_BASIC_TYPE '>' { odl_type(OdlTypeRule::kSet); }
    | Set '<' KV_ATT_BASIC_TYPE ',' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kSetBounded); }
    | Array '<' KV_ATT_BASIC_TYPE '>' { odl_type(OdlTypeRule::kArray); }
    | Array '<' KV_ATT_BASIC_TYPE ',' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kArrayBounded); }
    | Sequence '<' KV_ATT_BASIC_TYPE '>' { odl_type(OdlTypeRule::kSequence); }
    | Sequence '<' KV_ATT_BASIC_TYPE ',' INTEGER_LITERAL '>' { odl_type(OdlTypeRule::kSequenceBounded); }
    ;

KV_ARRAY_SIZE_LIST
    : KV_ARRAY_FIXED_SIZE
    | KV_ARRAY_SIZE_LIST KV_ARRAY_FIXED_SIZE
    ;

KV_ARRAY_FIXED_SIZE
    : '[' INTEGER_LITERAL ']' { odl_type(OdlTypeRule::kFixedArray); }
    ;

KV_ATT_PROPERTIES
    : KV_ATT_PROPERTY
    | KV_ATT_PROPERTIES KV_ATT_PROPERTY
    ;

KV_ATT_PROPERTY
    : KV_DEFAULT_VALUE
    | KV_META_EXTENSION
    ;

KV_DEFAULT_VALUE
    : KV_DEFAULT_AFFECTATION KV_VALUE { odl_store_value(); }
    ;

KV_DEFAULT_AFFECTATION
    : '=' { odl_begin_default_value(); }
    ;

KV_REL_DCL
    : KV_REL_DECLARATION
    | KV_REL_DEFINITION
    ;

KV_REL_DECLARATION
    : KV_RELATIONSHIP KV_IDENTIFIER { odl_use_shared_relationship(); }
    ;

KV_REL_DEFINITION
    : readonly KV_LOCAL_REL { odl_set_readonly(); }
    | KV_LOCAL_REL
    | KV_GLOBAL_REL
    ;

KV_LOCAL_REL
    : KV_LOCAL_REL_HEADER KV_CARDINALITY KV_LOCAL_REL_BODY
    | KV_LOCAL_REL_HEADER KV_CARDINALITY
    | KV_LOCAL_REL_HEADER KV_LOCAL_REL_BODY { odl_default_cardinality(); }
    | KV_LOCAL_REL_HEADER { odl_default_cardinality(); }
    ;

KV_GLOBAL_REL
    : KV_GLOBAL_REL_HEADER KV_CARDINALITY KV_GLOBAL_REL_BODY
    | KV_GLOBAL_REL_HEADER KV_CARDINALITY
    | KV_GLOBAL_REL_HEADER KV_GLOBAL_REL_BODY { odl_default_cardinality(); }
    | KV_GLOBAL_REL_HEADER { odl_default_cardinality(); }
    ;

KV_LOCAL_REL_HEADER
    : RELATIONSHIP KV_TARGET_OF_PATH KV_IDENTIFIER { odl_define_relationship(); }
    ;

KV_GLOBAL_REL_HEADER
    : KV_RELATIONSHIP KV_TARGET_OF_PATH KV_IDENTIFIER { odl_define_shared_relationship(); }
    ;

RELATIONSHIP
    : relationship { odl_push_marker(); }
    ;

KV_RELATIONSHIP
    : kv_relationship { odl_push_marker(); }
    ;

KV_TARGET_OF_PATH
    : KV_REL_SUCCESSORS
    | KV_REL_COLLECTION_TYPE '<' KV_REL_SUCCESSORS '>'
    ;

KV_REL_COLLECTION_TYPE
    : Set { odl_rel_collection(kSdlSet); }
    | List { odl_rel_collection(kSdlList); }
    | Array { odl_rel_collection(kSdlArray); }
    | Bag { odl_rel_collection(kSdlBag); }
    | KV_IDENTIFIER { odl_rel_collection(kSdlNamedCollection); }
    ;

KV_REL_SUCCESSORS
    : Any { odl_rel_any_successor(); }
    | KV_IDENTIFIER
    | '{' KV_IDENTIFIERS '}'
    ;

KV_CARDINALITY
    : '[' INTEGER_LITERAL ']' { odl_set_cardinality(1); }
    | '[' INTEGER_LITERAL ',' INTEGER_LITERAL ']' { odl_set_cardinality(2); }
    ;

KV_LOCAL_REL_BODY
    : KV_ORDER_BY KV_REL_PROPERTIES
    | KV_ORDER_BY
    | KV_REL_PROPERTIES
    | KV_INVERSE KV_ORDER_BY KV_REL_PROPERTIES
    | KV_INVERSE KV_ORDER_BY
    | KV_INVERSE KV_REL_PROPERTIES
    | KV_INVERSE
    ;

KV_GLOBAL_REL_BODY
    : KV_INVERSE KV_REL_PROPERTIES
    | KV_INVERSE
    | KV_REL_PROPERTIES
    ;

KV_INVERSE
    : inverse KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER { odl_set_inverse(true); }
    | inverse KV_IDENTIFIER { odl_set_inverse(false); }
    ;

KV_ORDER_BY
    : KV_START_ORDER_BY KV_IDENTIFIERS '}' { odl_warn_order_by(); }
    ;

KV_START_ORDER_BY
    : '{' order_by { odl_push_marker(); }
    ;

KV_REL_PROPERTIES
    : KV_REL_PROPERTIES KV_REL_PROPERTY
    | KV_REL_PROPERTY
    ;

KV_REL_PROPERTY
    : KV_META_EXTENSION
    | KV_CONTAINER_CLASS_PARAMETERS
    ;

KV_CONTAINER_CLASS_PARAMETERS
    : KV_CONTAINER_PARAMETERS KV_IDENTIFIER_LIST { odl_set_container_parameters(); }
    ;

KV_CONTAINER_PARAMETERS
    : kv_container_parameters { odl_push_marker(); }
    ;

KV_EP_DICT
    : KV_EP_DICT_NAME KV_EP_OF_ATTRIBUTE KV_EP_DICT_BODY
    ;

KV_EP_DICT_NAME
    : KV_EP_DICT_K KV_IDENTIFIER { odl_begin_entry_point_dictionary(); }
    ;

KV_EP_DICT_K
    : kv_entry_point_dictionary { odl_push_marker(); }
    ;

KV_EP_OF_ATTRIBUTE
    : entry_point_of KV_IDENTIFIER { odl_set_entry_point_attribute(); }
    ;

KV_EP_DICT_BODY
    : KV_UNIQUE_KEY_DCL KV_CASE_SENSITIVE_DCL KV_FILTER_DCL
    | KV_UNIQUE_KEY_DCL KV_CASE_SENSITIVE_DCL
    | KV_UNIQUE_KEY_DCL KV_FILTER_DCL
    | KV_UNIQUE_KEY_DCL
    | KV_CASE_SENSITIVE_DCL KV_FILTER_DCL
    | KV_CASE_SENSITIVE_DCL
    | KV_FILTER_DCL
    | %empty
    ;

KV_UNIQUE_KEY_DCL
    : unique_key BOOLEAN_LITERAL { odl_literal_kind(kSdlBoolean); odl_store_value(); }
    ;

KV_CASE_SENSITIVE_DCL
    : case_sensitive BOOLEAN_LITERAL { odl_literal_kind(kSdlBoolean); odl_store_value(); }
    ;

KV_FILTER_DCL
    : make_entry_function STRING_LITERAL { odl_set_make_entry_function(); }
    ;

KV_GLOBAL_INDEX
    : KV_INDEX_NAME KV_INDEXED_CLASSES KV_INDEX_BODY
    ;

KV_INDEX
    : KV_INDEX_NAME KV_INDEX_BODY
    ;

KV_INDEX_BODY
    : KV_UNIQUE_KEY_DCL KV_INDEX_KEYS KV_META_EXTENSIONS
    | KV_INDEX_KEYS KV_META_EXTENSIONS
    | KV_UNIQUE_KEY_DCL KV_INDEX_KEYS
    | KV_INDEX_KEYS
    ;

KV_INDEX_NAME
    : KV_INDEX_K KV_IDENTIFIER { odl_begin_index(); }
    ;

KV_INDEX_K
    : kv_index { odl_push_marker(); }
    ;

KV_INDEXED_CLASSES
    : KV_CLASSES KV_IDENTIFIER_LIST { odl_set_indexed_classes(); }
    ;

KV_CLASSES
    : kv_classes { odl_push_marker(); }
    ;

KV_INDEX_KEYS
    : criteria KV_CRITERIA { odl_end_criteria(); }
    ;

KV_CRITERIA
    : KV_CRITERION
    | KV_CRITERIA ',' KV_CRITERION
    ;

KV_CRITERION
    : '{' KV_IDENTIFIER KV_ASCEND '}' { odl_add_criterion(false, 1); }
    | '{' KV_IDENTIFIER KV_DESCEND '}' { odl_add_criterion(false, 0); }
    | '{' KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER KV_ASCEND '}' { odl_add_criterion(true, 1); }
    | '{' KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER KV_DESCEND '}' { odl_add_criterion(true, 0); }
    ;

KV_METHOD
    : kv_method STRING_LITERAL { odl_define_method(); }
    ;

KV_OP_DCL
    : KV_OP_HEADER KV_PARAM_DCLS KV_OTHER_OP_SPEC
    | KV_OP_HEADER KV_PARAM_DCLS
    ;

KV_OP_HEADER
    : oneway KV_OP_TYPE_SPEC KV_IDENTIFIER { odl_begin_operation(true); }
    | KV_OP_TYPE_SPEC KV_IDENTIFIER { odl_begin_operation(false); }
    ;

KV_OP_TYPE_SPEC
    : KV_OP_SINGLE_TYPE { odl_push_type(); }
    | IDENTIFIER { odl_push_named_type(); }
    | Void { odl_push_void_type(); }
    ;

KV_OP_SINGLE_TYPE
    : KV_ATT_BASIC_TYPE
    | KV_ATT_COLL_TYPE
    ;

KV_PARAM_DCLS
    : '(' KV_PARAM_DCL_LIST ')'
    | '(' ')'
    ;

KV_PARAM_DCL_LIST
    : KV_PARAM_DCL
    | KV_PARAM_DCL_LIST ',' KV_PARAM_DCL
    ;

KV_PARAM_DCL
    : in KV_PARAM_TYPE_SPEC IDENTIFIER { odl_add_argument(0); }
    | out KV_PARAM_TYPE_SPEC IDENTIFIER { odl_add_argument(1); }
    | inout KV_PARAM_TYPE_SPEC IDENTIFIER { odl_add_argument(2); }
    ;

KV_PARAM_TYPE_SPEC
    : KV_ATT_SINGLE_TYPE
    | IDENTIFIER { odl_push_named_type(); }
    ;

KV_OTHER_OP_SPEC
    : KV_RAISE_EXPR KV_CONTEXT_EXPR
    | KV_RAISE_EXPR
    | KV_CONTEXT_EXPR
    ;

KV_RAISE_EXPR
    : raises KV_OP_START_LIST ODL_SCOPED_NAME_LIST ')' { odl_warn_raises(); }
    ;

KV_CONTEXT_EXPR
    : context KV_OP_START_LIST ODL_STRING_LITERAL_LIST ')' { odl_warn_context(); }
    ;

KV_OP_START_LIST
    : '(' { odl_push_marker(); }
    ;

KV_META_EXTENSIONS
    : KV_META_EXTENSION
    | KV_META_EXTENSIONS KV_META_EXTENSION
    ;

KV_META_EXTENSION
    : KV_INSTANCE_OF
    | KV_PROPERTY
    ;

KV_INSTANCE_OF
    : kv_instance_of KV_IDENTIFIER { odl_set_instance_of(); }
    ;

KV_PROPERTY
    : KV_PROPERTY_AFFECTATION KV_ATTRIBUTE_VALUE
    | KV_PROPERTY_AFFECTATION KV_RELATIONSHIP_VALUE
    ;

KV_PROPERTY_AFFECTATION
    : kv_property KV_IDENTIFIER '=' { odl_push_marker(); }
    ;

KV_ATTRIBUTE_VALUE
    : KV_VALUE { odl_store_value(); }
    ;

KV_RELATIONSHIP_VALUE
    : interface_list KV_IDENTIFIER_LIST { odl_set_class_list_value(); }
    | property_list KV_PROPERTY_LIST { odl_set_element_list_value(); }
    | attribute_list KV_ATTRIBUTE_LIST { odl_set_element_list_value(); }
    | relationship_list KV_RELATIONSHIP_LIST { odl_set_element_list_value(); }
    | '{' KV_OBJECT_LIST '}' { odl_set_element_list_value(); }
    ;

KV_PROPERTY_LIST
    : '{' KV_PROPERTIES '}'
    ;

KV_PROPERTIES
    : KV_PROPERTY_ELT
    | KV_PROPERTIES ',' KV_PROPERTY_ELT
    ;

KV_PROPERTY_ELT
    : KV_IDENTIFIER { odl_add_property_element(false); }
    | KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER { odl_add_property_element(true); }
    ;

KV_ATTRIBUTE_LIST
    : '{' KV_ATTRIBUTES '}'
    ;

KV_ATTRIBUTES
    : KV_ATTRIBUTE_ELT
    | KV_ATTRIBUTES ',' KV_ATTRIBUTE_ELT
    ;

KV_ATTRIBUTE_ELT
    : KV_IDENTIFIER { odl_add_attribute_element(false); }
    | KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER { odl_add_attribute_element(true); }
    ;

KV_RELATIONSHIP_LIST
    : '{' KV_RELATIONSHIPS '}'
    ;

KV_RELATIONSHIPS
    : KV_RELATIONSHIP_ELT
    | KV_RELATIONSHIPS ',' KV_RELATIONSHIP_ELT
    ;

KV_RELATIONSHIP_ELT
    : KV_IDENTIFIER { odl_add_relationship_element(false); }
    | KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER { odl_add_relationship_element(true); }
    ;

KV_OBJECT_LIST
    : KV_OBJECT_LIST ',' KV_OBJECT
    | KV_OBJECT
    ;

KV_OBJECT
    : interface '(' KV_IDENTIFIER ')' { odl_add_class_element(); }
    | attribute '(' KV_IDENTIFIER ')' { odl_add_attribute_element(false); }
    | attribute '(' KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER ')' { odl_add_attribute_element(true); }
    | relationship '(' KV_IDENTIFIER ')' { odl_add_relationship_element(false); }
    | relationship '(' KV_IDENTIFIER DOUBLECOLON KV_IDENTIFIER ')' { odl_add_relationship_element(true); }
    ;

KV_IDENTIFIER_LIST
    : '{' KV_IDENTIFIERS '}'
    ;

KV_IDENTIFIERS
    : KV_IDENTIFIER
    | KV_IDENTIFIERS ',' KV_IDENTIFIER
    ;

KV_IDENTIFIER
    : IDENTIFIER { odl_literal_kind(kSdlString); }
    | STRING_LITERAL { odl_literal_kind(kSdlString); }
    ;

KV_VALUE
    : KV_LITERAL
    | KV_LIST { odl_value_shape(kOdlShapeList); }
    | KV_ARRAY { odl_value_shape(kOdlShapeArray); }
    | NULL_ { odl_literal_kind(kSdlNull); }
    ;

KV_LITERAL
    : INTEGER_LITERAL { odl_literal_kind(kSdlInteger); }
    | Integer '(' INTEGER_LITERAL ')' { odl_literal_kind(kSdlInteger); }
    | Long '(' INTEGER_LITERAL ')' { odl_literal_kind(kSdlLong); }
    | Short '(' INTEGER_LITERAL ')' { odl_literal_kind(kSdlShort); }
    | Octet '(' INTEGER_LITERAL ')' { odl_literal_kind(kSdlOctet); }
    | STRING_LITERAL { odl_literal_kind(kSdlString); }
    | String '(' STRING_LITERAL ')' { odl_literal_kind(kSdlString); }
    | String '(' NULL_ ')' { odl_literal_kind(kSdlString); }
    | UTF8 '(' STRING_LITERAL ')' { odl_literal_kind(kSdlString); }
    | UTF8 '(' NULL_ ')' { odl_literal_kind(kSdlString); }
    | UTF16 '(' STRING_LITERAL ')' { odl_literal_kind(kSdlString); }
    | UTF16 '(' NULL_ ')' { odl_literal_kind(kSdlString); }
    | CHARACTER_LITERAL { odl_literal_kind(kSdlChar); }
    | Char '(' CHARACTER_LITERAL ')' { odl_literal_kind(kSdlChar); }
    | FLOATING_PT_LITERAL { odl_literal_kind(kSdlFloat); }
    | Float '(' FLOATING_PT_LITERAL ')' { odl_literal_kind(kSdlFloat); }
    | Double '(' FLOATING_PT_LITERAL ')' { odl_literal_kind(kSdlDouble); }
    | BOOLEAN_LITERAL { odl_literal_kind(kSdlBoolean); }
    | Boolean '(' BOOLEAN_LITERAL ')' { odl_literal_kind(kSdlBoolean); }
    | TIME_INTERVAL_LITERAL { odl_literal_kind(kSdlInterval); }
    | TIMESTAMP_LITERAL { odl_literal_kind(kSdlTimestamp); }
    | DATE_LITERAL { odl_literal_kind(kSdlDate); }
    | KvNumeric '(' FLOATING_PT_LITERAL ')' { odl_literal_kind(kSdlNumeric); }
    | KvNumeric '(' INTEGER_LITERAL ')' { odl_literal_kind(kSdlNumeric); }
    | NUMERIC_LITERAL { odl_literal_kind(kSdlNumeric); }
    | KvText '(' STRING_LITERAL ')' { odl_literal_kind(kSdlText); }
    | KvText '(' NULL_ ')' { odl_literal_kind(kSdlText); }
    | KvText UTF8 '(' STRING_LITERAL ')' { odl_literal_kind(kSdlText); }
    | KvText UTF8 '(' NULL_ ')' { odl_literal_kind(kSdlText); }
    | KvText UTF16 '(' STRING_LITERAL ')' { odl_literal_kind(kSdlText); }
    | KvText UTF16 '(' NULL_ ')' { odl_literal_kind(kSdlText); }
    | KvAudio '(' ')' { odl_literal_kind(kSdlAudio); }
    | KvImage '(' ')' { odl_literal_kind(kSdlImage); }
    | KvVideo '(' ')' { odl_literal_kind(kSdlVideo); }
    | KvBytes '(' ')' { odl_literal_kind(kOdlLiteralBytes); }
    ;

KV_LIST
    : KV_LONG_LIST { odl_literal_kind(kSdlLong); }
    | KV_INTEGER_LIST { odl_literal_kind(kSdlInteger); }
    | KV_SHORT_LIST { odl_literal_kind(kSdlShort); }
    | KV_OCTET_LIST { odl_literal_kind(kSdlOctet); }
    | KV_STRING_LIST { odl_literal_kind(kSdlString); }
    | KV_STRING_UTF8_LIST { odl_literal_kind(kSdlString); }
    | KV_STRING_UTF16_LIST { odl_literal_kind(kSdlString); }
    | KV_FLOAT_LIST { odl_literal_kind(kSdlFloat); }
    | KV_DOUBLE_LIST { odl_literal_kind(kSdlDouble); }
    | KV_BOOLEAN_LIST { odl_literal_kind(kSdlBoolean); }
    | KV_TIMESTAMP_LIST { odl_literal_kind(kSdlTimestamp); }
    | KV_DATE_LIST { odl_literal_kind(kSdlDate); }
    | KV_INTERVAL_LIST { odl_literal_kind(kSdlInterval); }
    | KV_NUMERIC_LIST { odl_literal_kind(kSdlNumeric); }
    ;

KV_TIMESTAMP_LIST
    : List '<' Timestamp '>' '{' KV_TIMESTAMP_SEQ '}'
    | List '<' Timestamp '>' '{' '}'
    ;

KV_DATE_LIST
    : List '<' KvDate '>' '{' KV_DATE_SEQ '}'
    | List '<' KvDate '>' '{' '}'
    ;

KV_INTERVAL_LIST
    : List '<' KvInterval '>' '{' KV_INTERVAL_SEQ '}'
    | List '<' KvInterval '>' '{' '}'
    ;

KV_NUMERIC_LIST
    : List '<' KvNumeric '>' '{' KV_NUMERIC_SEQ '}'
    | List '<' KvNumeric '>' '{' '}'
    ;

KV_LONG_LIST
    : List '<' Long '>' '{' KV_INTEGER_SEQ '}'
    | List '<' Long '>' '{' '}'
    ;

KV_INTEGER_LIST
    : '{' KV_INTEGER_SEQ '}'
    | List '<' Integer '>' '{' KV_INTEGER_SEQ '}'
    | List '<' Integer '>' '{' '}'
    ;

KV_SHORT_LIST
    : List '<' Short '>' '{' KV_INTEGER_SEQ '}'
    | List '<' Short '>' '{' '}'
    ;

KV_OCTET_LIST
    : List '<' Octet '>' '{' KV_INTEGER_SEQ '}'
    | List '<' Octet '>' '{' '}'
    ;

KV_FLOAT_LIST
    : '{' KV_FLOAT_SEQ '}'
    | List '<' Float '>' '{' KV_FLOAT_SEQ '}'
    | List '<' Float '>' '{' '}'
    ;

KV_DOUBLE_LIST
    : List '<' Double '>' '{' KV_DOUBLE_SEQ '}'
    | List '<' Double '>' '{' '}'
    ;

KV_STRING_LIST
    : '{' KV_STRING_SEQ '}'
    | List '<' String '>' '{' KV_STRING_SEQ '}'
    | List '<' String '>' '{' '}'
    ;

KV_STRING_UTF8_LIST
    : '{' KV_STRING_UTF8_SEQ '}'
    | List '<' String UTF8 '>' '{' KV_STRING_UTF8_SEQ '}'
    | List '<' String UTF8 '>' '{' '}'
    ;

KV_STRING_UTF16_LIST
    : '{' KV_STRING_UTF16_SEQ '}'
    | List '<' String UTF16 '>' '{' KV_STRING_UTF16_SEQ '}'
    | List '<' String UTF16 '>' '{' '}'
    ;

KV_BOOLEAN_LIST
    : List '<' Boolean '>' '{' KV_BOOLEAN_SEQ '}'
    | List '<' Boolean '>' '{' '}'
    ;

KV_ARRAY
    : KV_INTEGER_ARRAY { odl_literal_kind(kSdlInteger); }
    | KV_SHORT_ARRAY { odl_literal_kind(kSdlShort); }
    | KV_OCTET_ARRAY { odl_literal_kind(kSdlOctet); }
    | KV_STRING_ARRAY { odl_literal_kind(kSdlString); }
    | KV_FLOAT_ARRAY { odl_literal_kind(kSdlFloat); }
    | KV_DOUBLE_ARRAY { odl_literal_kind(kSdlDouble); }
    ;

KV_INTEGER_ARRAY
    : Array '<' Integer '>' '{' KV_INTEGER_SEQ '}'
    | Array '<' Integer '>' '{' '}'
    ;

KV_SHORT_ARRAY
    : Array '<' Short '>' '{' KV_INTEGER_SEQ '}'
    | Array '<' Short '>' '{' '}'
    ;

KV_OCTET_ARRAY
    : Array '<' Octet '>' '{' KV_INTEGER_SEQ '}'
    | Array '<' Octet '>' '{' '}'
    ;

KV_FLOAT_ARRAY
    : Array '<' Float '>' '{' KV_FLOAT_SEQ '}'
    | Array '<' Float '>' '{' '}'
    ;

KV_DOUBLE_ARRAY
    : Array '<' Double '>' '{' KV_DOUBLE_SEQ '}'
    | Array '<' Double '>' '{' '}'
    ;

KV_STRING_ARRAY
    : Array '<' String '>' '{' KV_STRING_SEQ '}'
    | Array '<' String '>' '{' '}'
    ;

KV_INTEGER_SEQ
    : INTEGER_LITERAL
    | KV_INTEGER_SEQ ',' INTEGER_LITERAL
    ;

KV_FLOAT_SEQ
    : FLOATING_PT_LITERAL
    | KV_FLOAT_SEQ ',' FLOATING_PT_LITERAL
    ;

KV_DOUBLE_SEQ
    : FLOATING_PT_LITERAL
    | KV_DOUBLE_SEQ ',' FLOATING_PT_LITERAL
    ;

KV_STRING_SEQ
    : KV_STRING_LITERAL_OR_NULL
    | KV_STRING_SEQ ',' KV_STRING_LITERAL_OR_NULL
    ;

KV_STRING_UTF8_SEQ
    : UTF8 '(' KV_STRING_LITERAL_OR_NULL ')'
    | KV_STRING_UTF8_SEQ ',' UTF8 '(' KV_STRING_LITERAL_OR_NULL ')'
    ;

KV_STRING_UTF16_SEQ
    : UTF16 '(' KV_STRING_LITERAL_OR_NULL ')'
    | KV_STRING_UTF16_SEQ ',' UTF16 '(' KV_STRING_LITERAL_OR_NULL ')'
    ;

KV_BOOLEAN_SEQ
    : BOOLEAN_LITERAL
    | KV_BOOLEAN_SEQ ',' BOOLEAN_LITERAL
    ;

KV_DATE_SEQ
    : DATE_LITERAL
    | KV_DATE_SEQ ',' DATE_LITERAL
    ;

KV_TIMESTAMP_SEQ
    : TIMESTAMP_LITERAL
    | KV_TIMESTAMP_SEQ ',' TIMESTAMP_LITERAL
    ;

KV_INTERVAL_SEQ
    : TIME_INTERVAL_LITERAL
    | KV_INTERVAL_SEQ ',' TIME_INTERVAL_LITERAL
    ;

KV_NUMERIC_SEQ
    : KV_NUMERIC_LITERAL
    | KV_NUMERIC_SEQ ',' KV_NUMERIC_LITERAL
    ;

KV_NUMERIC_LITERAL
    : NUMERIC_LITERAL
    | KvNumeric '(' FLOATING_PT_LITERAL ')' { odl_literal_kind(kSdlNumeric); }
    | KvNumeric '(' INTEGER_LITERAL ')' { odl_literal_kind(kSdlNumeric); }
    ;

KV_STRING_LITERAL_OR_NULL
    : STRING_LITERAL
    | NULL_ { odl_push_null_string(); }
    ;

BOOLEAN_LITERAL
    : TRUE_ { odl_boolean_literal(true); }
    | FALSE_ { odl_boolean_literal(false); }
    ;

TIME_INTERVAL_LITERAL
    : KvInterval '(' STRING_LITERAL ')' { odl_literal_kind(kSdlInterval); }
    ;

TIMESTAMP_LITERAL
    : Timestamp '(' STRING_LITERAL ')' { odl_literal_kind(kSdlTimestamp); }
    ;

DATE_LITERAL
    : KvDate '(' STRING_LITERAL ')' { odl_literal_kind(kSdlDate); }
    ;

KV_CXX_INCLUDE
    : KV_CXX_INCLUDE_SPEC KV_INCLUDE_FILE
    ;

KV_CXX_INCLUDE_SPEC
    : CXX_INCLUDE { odl_push_marker(); }
    ;

KV_INCLUDE_FILE
    : '<' IDENTIFIER '>' { odl_add_include(kOdlIncludeName); }
    | '<' IDENTIFIER '.' IDENTIFIER '>' { odl_add_include(kOdlIncludeDottedName); }
    | STRING_LITERAL { odl_add_include(kOdlIncludeString); }
    ;

KV_CPP_LINE
    : KV_CPP_LINE_HEADER INTEGER_LITERAL STRING_LITERAL INTEGER_LITERAL { odl_cpp_line(); }
    | KV_CPP_LINE_HEADER INTEGER_LITERAL STRING_LITERAL { odl_cpp_line(); }
    | KV_CPP_LINE_HEADER INTEGER_LITERAL { odl_cpp_line(); }
    | CPP_IDENT STRING_LITERAL { odl_pop_ident(); }
    ;

KV_CPP_LINE_HEADER
    : CPP_LINE { odl_push_marker(); }
    ;

ODL_DEFINITION
    : ODL_TYPE_DCL ';' { odl_discard_values(); }
    | ODL_CONST_DCL ';' { odl_discard_values(); }
    | ODL_EXCEPT_DCL ';' { odl_discard_values(); }
    | ODL_MODULE ';' { odl_discard_values(); }
    | ODL_INTERFACE ';' { odl_discard_values(); }
    ;

ODL_MODULE
    : ODL_MODULE_HEADER '{' SPECIFICATION '}'
    ;

ODL_MODULE_HEADER
    : module ODL_IDENTIFIER { odl_push_marker(); }
    ;

ODL_INTERFACE
    : ODL_INTERFACE_DCL
    | ODL_FORWARD_DCL
    ;

ODL_INTERFACE_DCL
    : ODL_INTERFACE_HEADER '{' ODL_INTERFACE_BODY '}'
    | ODL_INTERFACE_HEADER '{' '}'
    ;

TRANSIENT_DCL
    : %empty
    | ':' transient
    ;

ODL_FORWARD_DCL
    : interface ODL_IDENTIFIER
    ;

ODL_INTERFACE_HEADER
    : INTERFACE_NAME INHERITANCE_SPEC TRANSIENT_DCL { odl_end_transient_class(); }
    | INTERFACE_NAME TRANSIENT_DCL { odl_end_transient_class(); }
    | INTERFACE_NAME INHERITANCE_SPEC ODL_TYPE_PROPERTY_LIST TRANSIENT_DCL { odl_end_transient_class(); }
    | INTERFACE_NAME ODL_TYPE_PROPERTY_LIST TRANSIENT_DCL { odl_end_transient_class(); }
    ;

ODL_TYPE_PROPERTY_LIST
    : '(' ODL_EXTENT_SPEC ODL_KEY_SPEC ')'
    | '(' ODL_KEY_SPEC ')'
    | '(' ODL_EXTENT_SPEC ')'
    | '(' ')'
    ;

ODL_EXTENT_SPEC
    : extent ODL_IDENTIFIER { odl_set_extent(); }
    ;

ODL_KEY_SPEC
    : key ODL_KEY_LIST { odl_set_keys(); }
    | keys ODL_KEY_LIST { odl_set_keys(); }
    ;

ODL_KEY_LIST
    : ODL_KEY_LIST ',' ODL_KEY
    | ODL_KEY
    ;

ODL_KEY
    : ODL_PROPERTY_NAME
    | '(' ODL_PROPERTY_LIST ')'
    ;

ODL_PROPERTY_LIST
    : ODL_PROPERTY_NAME
    | ODL_PROPERTY_LIST ',' ODL_PROPERTY_NAME
    ;

ODL_PROPERTY_NAME
    : ODL_IDENTIFIER
    ;

ODL_INTERFACE_BODY
    : ODL_INTERFACE_BODY ODL_EXPORT
    | ODL_EXPORT
    ;

ODL_EXPORT
    : ODL_TYPE_DCL ';' { odl_discard_values(); }
    | ODL_CONST_DCL ';' { odl_discard_values(); }
    | ODL_EXCEPT_DCL ';' { odl_discard_values(); }
    | ODL_ATTR_DCL ';' { odl_discard_values(); }
    | ODL_REL_DCL ';' { odl_discard_values(); }
    | ODL_OP_DCL ';' { odl_discard_values(); }
    ;

ODL_SCOPED_NAME
    : ODL_IDENTIFIER
    | DOUBLECOLON ODL_IDENTIFIER
    | ODL_SCOPED_NAME DOUBLECOLON ODL_IDENTIFIER
    ;

ODL_CONST_DCL
    : const_ ODL_CONST_TYPE ODL_IDENTIFIER '=' ODL_CONST_EXP
    ;

ODL_CONST_TYPE
    : ODL_INTEGER_TYPE
    | ODL_CHAR_TYPE
    | ODL_BOOLEAN_TYPE
    | ODL_FLOATING_PT_TYPE
    | ODL_STRING_TYPE
    | ODL_SCOPED_NAME
    ;

ODL_CONST_EXP
    : ODL_OR_EXPR
    ;

ODL_OR_EXPR
    : ODL_OR_EXPR '|' ODL_XOR_EXPR
    | ODL_XOR_EXPR
    ;

ODL_XOR_EXPR
    : ODL_XOR_EXPR '^' ODL_AND_EXPR
    | ODL_AND_EXPR
    ;

ODL_AND_EXPR
    : ODL_AND_EXPR '&' ODL_SHIFT_EXPR
    | ODL_SHIFT_EXPR
    ;

ODL_SHIFT_EXPR
    : ODL_ADD_EXPR
    ;

ODL_ADD_EXPR
    : ODL_MULT_EXPR
    | ODL_ADD_EXPR '+' ODL_MULT_EXPR
    | ODL_ADD_EXPR '-' ODL_MULT_EXPR
    ;

ODL_MULT_EXPR
    : ODL_UNARY_EXPR
    | ODL_MULT_EXPR '*' ODL_UNARY_EXPR
    | ODL_MULT_EXPR '/' ODL_UNARY_EXPR
    | ODL_MULT_EXPR '%' ODL_UNARY_EXPR
    ;

ODL_UNARY_EXPR
    : ODL_UNARY_OPERATOR ODL_PRIMARY_EXPR
    | ODL_PRIMARY_EXPR
    ;

ODL_UNARY_OPERATOR
    : '-'
    | '+'
    ;

ODL_PRIMARY_EXPR
    : ODL_SCOPED_NAME
    | ODL_LITERAL
    | '(' ODL_CONST_EXP ')'
    ;

ODL_LITERAL
    : ODL_INTEGER_LITERAL
    | ODL_STRING_LITERAL
    | ODL_CHARACTER_LITERAL
    | ODL_FLOATING_PT_LITERAL
    | ODL_BOOLEAN_LITERAL
    | ODL_NUMERIC_LITERAL
    ;

ODL_BOOLEAN_LITERAL
    : TRUE_
    | FALSE_
    ;

ODL_POSITIVE_INT_CONST
    : ODL_CONST_EXP
    ;

ODL_TYPE_DCL
    : typedef_ ODL_TYPE_DECLARATOR
    | ODL_STRUCT_TYPE
    | ODL_UNION_TYPE
    | ODL_ENUM_TYPE
    ;

ODL_TYPE_DECLARATOR
    : ODL_TYPE_SPEC ODL_DECLARATORS
    ;

ODL_TYPE_SPEC
    : ODL_SIMPLE_TYPE_SPEC
    | ODL_CONSTR_TYPE_SPEC
    ;

ODL_SIMPLE_TYPE_SPEC
    : ODL_BASE_TYPE_SPEC
    | ODL_TEMPLATE_TYPE_SPEC
    | ODL_SCOPED_NAME
    ;

ODL_BASE_TYPE_SPEC
    : ODL_FLOATING_PT_TYPE
    | ODL_INTEGER_TYPE
    | ODL_CHAR_TYPE
    | ODL_BOOLEAN_TYPE
    | ODL_OCTET_TYPE
    | ODL_ANY_TYPE
    ;

ODL_TEMPLATE_TYPE_SPEC
    : ODL_ARRAY_TYPE
    | ODL_STRING_TYPE
    | ODL_COLL_TYPE
    ;

ODL_COLL_TYPE
    : ODL_COLL_SPEC '<' ODL_SIMPLE_TYPE_SPEC '>'
    ;

ODL_COLL_SPEC
    : Set
    | List
    | Bag
    ;

ODL_CONSTR_TYPE_SPEC
    : ODL_STRUCT_TYPE
    | ODL_UNION_TYPE
    | ODL_ENUM_TYPE
    ;

ODL_DECLARATORS
    : ODL_DECLARATOR
    | ODL_DECLARATORS ',' ODL_DECLARATOR
    ;

ODL_DECLARATOR
    : ODL_SIMPLE_DECLARATOR
    | ODL_COMPLEX_DECLARATOR
    ;

ODL_SIMPLE_DECLARATOR
    : ODL_IDENTIFIER
    ;

ODL_COMPLEX_DECLARATOR
    : ODL_ARRAY_DECLARATOR
    ;

ODL_FLOATING_PT_TYPE
    : Float
    | Double
    ;

ODL_INTEGER_TYPE
    : ODL_SIGNED_INT
    ;

ODL_SIGNED_INT
    : ODL_SIGNED_LONG_INT
    | ODL_SIGNED_SHORT_INT
    ;

ODL_SIGNED_LONG_INT
    : Long
    ;

ODL_SIGNED_SHORT_INT
    : Short
    ;

ODL_CHAR_TYPE
    : Char
    ;

ODL_BOOLEAN_TYPE
    : Boolean
    ;

ODL_OCTET_TYPE
    : Octet
    ;

ODL_ANY_TYPE
    : Any
    ;

ODL_STRUCT_TYPE
    : Struct ODL_IDENTIFIER '{' ODL_MEMBER_LIST '}'
    ;

ODL_MEMBER_LIST
    : ODL_MEMBER
    | ODL_MEMBER_LIST ODL_MEMBER
    ;

ODL_MEMBER
    : ODL_TYPE_SPEC ODL_DECLARATORS ';'
    ;

ODL_UNION_TYPE
    : union_ ODL_IDENTIFIER switch_ '(' ODL_SWITCH_TYPE_SPEC ')' '{' ODL_SWITCH_BODY '}'
    ;

ODL_SWITCH_TYPE_SPEC
    : ODL_INTEGER_TYPE
    | ODL_CHAR_TYPE
    | ODL_BOOLEAN_TYPE
    | ODL_ENUM_TYPE
    | ODL_SCOPED_NAME
    ;

ODL_SWITCH_BODY
    : ODL_SWITCH_BODY ODL_CASE
    | ODL_CASE
    ;

ODL_CASE
    : ODL_CASE_LABEL_LIST ODL_ELEMENT_SPEC ';'
    ;

ODL_CASE_LABEL_LIST
    : ODL_CASE_LABEL
    | ODL_CASE_LABEL_LIST ODL_CASE_LABEL
    ;

ODL_CASE_LABEL
    : case_ ODL_CONST_EXP ':'
    | default_ ':'
    ;

ODL_ELEMENT_SPEC
    : ODL_TYPE_SPEC ODL_DECLARATOR
    ;

ODL_ENUM_TYPE
    : Enum ODL_IDENTIFIER '{' ODL_ENUMERATOR_LIST '}'
    ;

ODL_ENUMERATOR_LIST
    : ODL_ENUMERATOR_LIST ',' ODL_ENUMERATOR
    | ODL_ENUMERATOR
    ;

ODL_ENUMERATOR
    : ODL_IDENTIFIER
    ;

ODL_ARRAY_TYPE
    : ODL_ARRAY_SPEC '<' ODL_SIMPLE_TYPE_SPEC '>'
    | ODL_ARRAY_SPEC '<' ODL_SIMPLE_TYPE_SPEC ',' ODL_POSITIVE_INT_CONST '>'
    ;

ODL_ARRAY_SPEC
    : Sequence
    | Array
    ;

ODL_STRING_TYPE
    : String '<' ODL_POSITIVE_INT_CONST '>'
    | String
    ;

ODL_ARRAY_DECLARATOR
    : ODL_IDENTIFIER ODL_ARRAY_SIZE_LIST
    ;

ODL_ARRAY_SIZE_LIST
    : ODL_ARRAY_SIZE_LIST ODL_FIXED_ARRAY_SIZE
    | ODL_FIXED_ARRAY_SIZE
    ;

ODL_FIXED_ARRAY_SIZE
    : '[' ODL_POSITIVE_INT_CONST ']'
    ;

ODL_ATTR_DCL
    : readonly attribute ODL_DOMAIN_TYPE ODL_IDENTIFIER ODL_FIXED_ARRAY_SIZE
    | readonly attribute ODL_DOMAIN_TYPE ODL_IDENTIFIER
    | attribute ODL_DOMAIN_TYPE ODL_IDENTIFIER ODL_FIXED_ARRAY_SIZE
    | attribute ODL_DOMAIN_TYPE ODL_IDENTIFIER
    ;

ODL_DOMAIN_TYPE
    : ODL_SIMPLE_TYPE_SPEC
    | ODL_STRUCT_TYPE
    | ODL_ENUM_TYPE
    ;

ODL_REL_DCL
    : relationship ODL_TARGET_OF_PATH ODL_IDENTIFIER inverse ODL_INVERSE_TRAVERSAL_PATH '{' order_by ODL_ATTRIBUTE_LIST '}'
    | relationship ODL_TARGET_OF_PATH ODL_IDENTIFIER inverse ODL_INVERSE_TRAVERSAL_PATH
    | relationship ODL_TARGET_OF_PATH ODL_IDENTIFIER '{' order_by ODL_ATTRIBUTE_LIST '}'
    | relationship ODL_TARGET_OF_PATH ODL_IDENTIFIER
    ;

ODL_TARGET_OF_PATH
    : ODL_IDENTIFIER
    | ODL_REL_COLLECTION_TYPE '<' ODL_IDENTIFIER '>'
    ;

ODL_INVERSE_TRAVERSAL_PATH
    : ODL_IDENTIFIER DOUBLECOLON ODL_IDENTIFIER
    ;

ODL_ATTRIBUTE_LIST
    : ODL_SCOPED_NAME
    | ODL_ATTRIBUTE_LIST ',' ODL_SCOPED_NAME
    ;

ODL_REL_COLLECTION_TYPE
    : Set
    | List
    | Bag
    | Array
    ;

ODL_EXCEPT_DCL
    : exception_ ODL_IDENTIFIER '{' ODL_MEMBER_LIST '}'
    | exception_ ODL_IDENTIFIER '{' '}'
    ;

ODL_OP_DCL
    : ODL_OP_ATTRIBUTE ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS ODL_RAISES_EXPR ODL_CONTEXT_EXPR
    | ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS ODL_RAISES_EXPR ODL_CONTEXT_EXPR
    | ODL_OP_ATTRIBUTE ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS ODL_CONTEXT_EXPR
    | ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS ODL_CONTEXT_EXPR
    | ODL_OP_ATTRIBUTE ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS ODL_RAISES_EXPR
    | ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS ODL_RAISES_EXPR
    | ODL_OP_ATTRIBUTE ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS
    | ODL_OP_TYPE_SPEC ODL_IDENTIFIER ODL_PARAMETER_DCLS
    ;

ODL_OP_ATTRIBUTE
    : oneway
    ;

ODL_OP_TYPE_SPEC
    : ODL_SIMPLE_TYPE_SPEC
    | Void
    ;

ODL_PARAMETER_DCLS
    : '(' ODL_PARAM_DCL_LIST ')'
    | '(' ')'
    ;

ODL_PARAM_DCL_LIST
    : ODL_PARAM_DCL
    | ODL_PARAM_DCL_LIST ',' ODL_PARAM_DCL
    ;

ODL_PARAM_DCL
    : ODL_PARAM_ATTRIBUTE ODL_SIMPLE_TYPE_SPEC ODL_DECLARATOR
    ;

ODL_PARAM_ATTRIBUTE
    : in
    | out
    | inout
    ;

ODL_RAISES_EXPR
    : raises '(' ODL_SCOPED_NAME_LIST ')'
    ;

ODL_SCOPED_NAME_LIST
    : ODL_SCOPED_NAME
    | ODL_SCOPED_NAME_LIST ',' ODL_SCOPED_NAME
    ;

ODL_CONTEXT_EXPR
    : context '(' ODL_STRING_LITERAL_LIST ')'
    ;

ODL_STRING_LITERAL_LIST
    : ODL_STRING_LITERAL
    | ODL_STRING_LITERAL_LIST ',' ODL_STRING_LITERAL
    ;

ODL_IDENTIFIER
    : IDENTIFIER
    ;

ODL_INTEGER_LITERAL
    : INTEGER_LITERAL
    ;

ODL_STRING_LITERAL
    : STRING_LITERAL
    ;

ODL_CHARACTER_LITERAL
    : CHARACTER_LITERAL
    ;

ODL_FLOATING_PT_LITERAL
    : FLOATING_PT_LITERAL
    ;

ODL_NUMERIC_LITERAL
    : NUMERIC_LITERAL
    ;

%%

// Syntax errors and stack exhaustion end the parse at once: the grammar has no error
// recovery.
void odlerror(void* scanner, const char* message) {
  const char* text = std::strcmp(message, "memory exhausted") == 0 ? "parser stack overflow" : "parse error";
  sdl_error("%s near %s", text, odl_current_token_text(scanner));
}
