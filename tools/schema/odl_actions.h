// Rule actions of the KVODL grammar: one call per production that names one. They take
// their operands from the value stack of sdl_context() (texts the scanner pushed, markers)
// and from the parser-wide type and literal state below, build the schema model, and
// report the semantic errors and warnings of the language through sdl_error and
// sdl_warning. The parse goes on after every report, so one parse reports all problems.
#ifndef KVSCHEMA_ODL_ACTIONS_H
#define KVSCHEMA_ODL_ACTIONS_H

#include <cstdint>

#include "schema_model.h"

// Type productions of the grammar (odl_type); each row of odl_types.cc says what it sets.
enum class OdlTypeRule {
  kString,
  kStringSized,
  kText,
  kTextSized,
  kEncodingDefault,
  kEncodingUtf8,
  kEncodingUtf16,
  kInterval,
  kNumeric,
  kNumericPrecision,
  kTimestamp,
  kDate,
  kAudio,
  kAudioSized,
  kImage,
  kImageSized,
  kVideo,
  kVideoSized,
  kBytes,
  kBytesSized,
  kBoolean,
  kFloat,
  kDouble,
  kInteger,
  kLong,
  kShort,
  kOctet,
  kAny,
  kChar,
  kNull,
  kBag,
  kList,
  kListBounded,
  kSet,
  kSetBounded,
  kArray,
  kArrayBounded,
  kSequence,
  kSequenceBounded,
  kFixedArray,
};

// Shapes of a value being read.
enum OdlValueShape : int32_t { kOdlShapeScalar = 0, kOdlShapeList = 1, kOdlShapeArray = 2 };

// Literal kind of the KvBytes() literal, which has no type kind of its own.
constexpr int32_t kOdlLiteralBytes = 21;

// Forms of CXX_INCLUDE.
enum OdlIncludeForm : int32_t { kOdlIncludeName, kOdlIncludeDottedName, kOdlIncludeString };

// Resets the parser-wide state; the parse driver calls it before each parse.
void odl_reset_actions();

// Value-type code of a type record (kind, collection).
int32_t odl_value_type_code(int32_t kind, int32_t collection);

// Classes, elements and flags.
void odl_begin_class();
void odl_set_superclasses();
void odl_set_extent();
void odl_set_keys();
void odl_check_persistent_class();
void odl_end_transient_class();
void odl_end_element();
void odl_use_shared_attribute();
void odl_use_shared_relationship();
void odl_define_attribute();
void odl_define_shared_attribute();
void odl_define_relationship();
void odl_define_shared_relationship();
void odl_set_readonly();
void odl_begin_entry_point_dictionary();
void odl_set_entry_point_attribute();
void odl_set_make_entry_function();
void odl_begin_index();
void odl_set_indexed_classes();
void odl_add_criterion(bool qualified, int32_t order);
void odl_end_criteria();
void odl_define_method();
void odl_begin_operation(bool one_way);
void odl_add_argument(int32_t direction);
void odl_push_named_type();
void odl_push_void_type();
void odl_set_instance_of();

// Meta-schema values given to elements.
void odl_set_class_list_value();
void odl_add_class_element();
void odl_add_property_element(bool qualified);
void odl_add_attribute_element(bool qualified);
void odl_add_relationship_element(bool qualified);
void odl_set_element_list_value();
void odl_begin_default_value();
void odl_store_value();

// Relationships.
void odl_set_container_parameters();
void odl_set_cardinality(int32_t bounds);
void odl_default_cardinality();
void odl_rel_collection(int32_t collection);
void odl_rel_any_successor();
void odl_set_inverse(bool qualified);

// Warnings about constructs that persistent classes ignore.
void odl_warn_order_by();
void odl_warn_raises();
void odl_warn_context();
void odl_warn_type_in_class();
void odl_warn_const_in_class();
void odl_warn_exception_in_class();

// Header lines and the value stack.
void odl_set_class_separator();
void odl_add_include(int32_t form);
void odl_cpp_line();
void odl_pop_ident();
void odl_discard_values();
void odl_push_marker();

// Types and literals.
void odl_type(OdlTypeRule rule);
void odl_type_nullable();
void odl_push_type();
void odl_literal_kind(int32_t kind);
void odl_value_shape(int32_t shape);
void odl_boolean_literal(bool value);
void odl_push_null_string();

#endif  // KVSCHEMA_ODL_ACTIONS_H
