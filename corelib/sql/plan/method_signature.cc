// The "KvSignature" bytes of a stored method. The bytes grow with what they hold, so a
// table with many columns or a method with many parameters never outgrows its buffer.
#include <cstdio>

#include "kvsql/method_plans.h"
#include "kvsql/sqlnode.h"
#include "kvsqlvalue/sqltypes.h"

namespace {

constexpr uint8_t kTypedForm = 1;
constexpr uint8_t kObjectForm = 2;
constexpr uint8_t kModeIn = 1;
constexpr int32_t kTableType = 73;

// The id goes out as lowercase hex text without leading zeros, closed by a zero byte because its
// length varies: class 26 gives '1', 'a', 0.
void PutClassId(KvOid class_id, std::vector<uint8_t>* out) {
  char hex[16];
  const int n = snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(class_id));
  out->insert(out->end(), hex, hex + n);
  out->push_back(0);
}

void PutObject(KvOid class_id, std::vector<uint8_t>* out) {
  out->push_back(kObjectForm);
  PutClassId(class_id, out);
}

// After the form and type bytes comes only what the type needs, so a type outside the cases takes
// two bytes.
void PutTyped(int32_t type, KvOid class_id, int32_t encoding, const SqlTypeDesc* columns, int32_t column_count,
              std::vector<uint8_t>* out) {
  out->push_back(kTypedForm);
  out->push_back(static_cast<uint8_t>(type));
  switch (type) {
    case sqltype::kOidList:
      PutClassId(class_id, out);
      break;
    case sqltype::kText:
    case sqltype::kString:
    case sqltype::kStringList:
      out->push_back(static_cast<uint8_t>(encoding));
      break;
    case kTableType: {
      out->push_back(static_cast<uint8_t>(column_count));
      int32_t written = 0;
      // Each column is written in full typed form, so a nested table recurses; the shorter of
      // chain and count ends the loop.
      for (const SqlTypeDesc* c = columns; c != nullptr && written < column_count; c = c->next, ++written) {
        PutTyped(c->type, c->class_id, c->encoding, c->nested, c->count, out);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

// StoreHeader compares these bytes with the stored ones, so a change of layout makes existing
// methods look changed on recompilation and invalidates their callers' plans. One parameter of
// plain type t and a returned object of class 26 give 1, 2, '1', 'a', 0, 0, 1, t, 1.
void sqlBuildMethodSignature(const SqlDdlMethod* method, const SqlDeclaration* parameters,
                             std::vector<uint8_t>* out) {
  out->clear();
  int32_t count = 0;
  // The count precedes the parameters, hence a first pass, which must skip the same declarations
  // as the loop below.
  for (const SqlDeclaration* p = parameters; p != nullptr; p = p->next) count += p->parameter != 0 ? 1 : 0;
  out->push_back(static_cast<uint8_t>(count));
  if (method->return_type == 0) {
    PutObject(method->return_class, out);
  } else {
    PutTyped(method->return_type, method->return_class, method->return_encoding, method->return_table, method->return_columns, out);
  }
  out->push_back(0);
  for (const SqlDeclaration* p = parameters; p != nullptr; p = p->next) {
    if (p->parameter == 0) continue;
    const int32_t type = p->type.code();
    // Both codes take the object form, so they give equal bytes for the same class.
    if (type == 0 || type == sqltype::kOid) {
      PutObject(p->class_id, out);
    } else {
      PutTyped(type, p->class_id, p->encoding, nullptr, 0, out);
    }
    out->push_back(kModeIn);
  }
}
