// Parser-wide state that the rule actions share: the type description being read, the
// type records and elements not yet given to an element, the relationship and criteria
// being read, and the shape and kind of the literal being read. Reset before each parse.
#ifndef KVSCHEMA_ODL_STATE_H
#define KVSCHEMA_ODL_STATE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "odl_actions.h"
#include "schema_model.h"

struct OdlTypeDescription {
  int32_t kind = 0;
  int32_t collection = 0;
  int32_t sized = 0;
  int32_t encoding = 0;  // 1 default, 2 UTF8, 3 UTF16; 0 not a character type
  int32_t max_given = 0;
  int32_t max_size = 0;
  int32_t numeric = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  int32_t bound_given = 0;
  int32_t bound = 0;
};

// Most criteria of one index.
constexpr int32_t kOdlMaxCriteria = 4;

struct OdlCriterion {
  SchemaElement* attribute = nullptr;  // null when the attribute was not found
  int32_t order = 1;                   // 1 ascending, 0 descending
};

struct OdlActionState {
  OdlTypeDescription type;
  int32_t nullable = 0;
  std::vector<std::unique_ptr<SdlTypeSpec>> pending_types;
  ModelArray pending_elements;
  int32_t rel_collection = kSdlSingle;
  std::string named_collection;
  int32_t any_successor = 0;
  OdlCriterion criteria[kOdlMaxCriteria];
  int32_t criteria_count = 0;
  int32_t shape = kOdlShapeScalar;
  int32_t literal_kind = 0;
  int32_t last_boolean = 0;
};

OdlActionState& odl_state();

// Takes the last pending type record; null when there is none.
std::unique_ptr<SdlTypeSpec> odl_take_pending_type();

#endif  // KVSCHEMA_ODL_STATE_H
