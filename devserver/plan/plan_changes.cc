/*
 * Runs the plan nodes that change objects, relationships, indexes, dictionaries and list
 * registers. Attribute assignments are first collected per object in pending_, which keeps the
 * values before and after; the index and dictionary nodes compare the two and write only the keys
 * that differ, and AttributesDone then writes the attributes and drops the entry. Update upkeep
 * therefore has to run before AttributesDone, or it finds no difference. Relationship changes are
 * written at once together with their inverses, while their cardinality is only noted and tested
 * later by CheckBounds. Failures of the data go through FailChange, which records what the error
 * block names.
 */
#include "plan_changes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "instance_keys.h"
#include "kvbase/numeric.h"
#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/planfunctions.h"
#include "meta_schema_positions.h"
#include "plan_values.h"
#include "wire_sections.h"

using namespace sqlplan;

namespace kvs {

namespace {

using kvstore::Oid;

// Relationship and attribute assignments (130 to 136).
constexpr uint32_t kAssignObject = 16;  // 16-bit registers
// Offsets count from the start of the node. Attribute and relationship assignments share this
// layout, but give the words at kAssignWords different meanings.
constexpr uint32_t kAssignValue = 18;
constexpr uint32_t kAssignSecond = 20;
constexpr uint32_t kAssignProperty = 28;
constexpr uint32_t kAssignInverse = 32;
// For an attribute w1 is the maximum size. For a relationship w1 and w2 are its minimum and
// maximum, w3 and w4 those of its inverse.
constexpr uint32_t kAssignWords = 36;  // w1 to w4
constexpr uint32_t kAssignBytes = 52;  // b1 to b4: type, precision, scale, character encoding
// With this encoding SetAttribute counts two bytes of a text as one character.
constexpr uint8_t kUtf16Encoding = 9;
// Index keys (140 to 142).
constexpr uint32_t kKeyObject = 16;
constexpr uint32_t kKeyCount = 20;
constexpr uint32_t kKeyCriteria = 24;
constexpr uint32_t kKeyIndex = 40;
// Four criteria words fill the bytes from 24 to 39, right up to the index id at 40, so a larger
// count would read the index id as a criterion.
constexpr uint32_t kMaxKeyCriteria = 4;
// Dictionary upkeep (137 to 139).
constexpr uint32_t kUpkeepObject = 16;
constexpr uint32_t kUpkeepAttribute = 24;
// List updates (124 to 127) and the element assignment (94).
constexpr uint32_t kListOperands = 16;

// Relationship assignment forms.
constexpr int32_t kAppendItems = 131;
constexpr int32_t kPrependItems = 132;
// The one form that also reads the second register: the first operand's objects go before the
// current ones, the second's after them.
constexpr int32_t kSurroundItems = 133;
constexpr int32_t kRemoveItems = 134;
constexpr int32_t kEmpty = 135;
constexpr int32_t kReplace = 136;

// Stored value types.
using namespace attribute_type;

template <typename T>
std::string WireBytes(T value, bool foreign) {
  // The host's bytes are copied and turned round for a request of the other byte order. On a
  // little-endian host 0x01020304 gives 04 03 02 01, and 01 02 03 04 when foreign.
  std::string bytes(sizeof value, '\0');
  memcpy(bytes.data(), &value, sizeof value);
  if (foreign) std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

std::string WirePair(uint32_t first, uint32_t second, bool foreign) {
  // Each word is swapped by itself, so the first one stays in front. Reversing all eight bytes
  // together would exchange the two.
  return WireBytes(first, foreign) + WireBytes(second, foreign);
}

// The elements of a list value, each a value of its own.
std::vector<std::unique_ptr<SqlValue>> ElementsOf(const SqlValue* of, int32_t list_type) {
  std::vector<std::unique_ptr<SqlValue>> out;
  if (IsNullValue(of)) return out;
  SqlValue typed_index;
  for (uint32_t i = 1; i <= of->count; ++i) {
    // elementAt takes its index as a value and counts from 1, so one index cell is refilled in
    // each round.
    typed_index.initLong(i, sqltype::kLong);
    auto element = std::make_unique<SqlValue>();
    element->declaredType = list_type;
    SqlValue::elementAt(element.get(), of, &typed_index);
    out.push_back(std::move(element));
  }
  return out;
}

// What storing a value in an attribute of a given type came to.
enum class Stored {
  kOk,
  kWrongKind,  // a value of its kind cannot be stored there
  kOverflow,   // a number the type cannot hold: never stored as another value
};

// The precision and scale of a numeric attribute (0 and 0: the defaults 19 and 2).
struct NumericShape {
  uint8_t precision = 0;
  uint8_t scale = 0;
};

// Declared ahead because the two call each other: StoredForm hands list types to StoredList, which
// calls StoredForm for each element.
Stored StoredList(const SqlValue* v, uint8_t type, NumericShape shape, bool foreign, AttributeValue* out);

// The whole number a long or double value stores in an integer type, when it fits.
bool StoredWhole(const SqlValue* v, int32_t kind, uint8_t type, int64_t* whole) {
  if (kind == sqltype::kDouble) {
    if (!sqltype::TruncateToLong(v->getDouble(), whole)) return false;
  } else {
    *whole = v->getLong();
  }
  // Longs and doubles end in the same range test, so neither is cut down to fit a smaller type.
  return sqltype::FitsIntegerType(*whole, type);
}

// The value as a stored attribute value of `type`. `*absent` for NULL (an absent value is
// not stored). A text keeps all its characters: the caller refuses one longer than the
// attribute holds. A numeric is rounded half up to the attribute's scale and kept as
// the 64-bit integer that scale makes of it, as the client keeps it.
Stored StoredForm(const SqlValue* v, uint8_t type, NumericShape shape, bool foreign, AttributeValue* out,
                  bool* absent) {
  *absent = IsNullValue(v);
  // NULL gives kOk for every type, even one the value's kind would not suit, and leaves `out`
  // unset. Callers must look at `absent` before they use `out`.
  if (*absent) return Stored::kOk;
  const int32_t kind = v->kind();
  const bool number = kind == sqltype::kLong || kind == sqltype::kDouble;
  const double real = kind == sqltype::kDouble ? v->getDouble() : static_cast<double>(v->getLong());
  int64_t whole = 0;
  // The range is tested ahead of the switch, so the narrowing casts below lose nothing. A value
  // that is no number passes by here and is refused as kWrongKind in its own case.
  if (number && (type == kBoolean || type == kByte || type == kShort || type == kInteger || type == kLong) &&
      !StoredWhole(v, kind, type, &whole)) {
    return Stored::kOverflow;
  }
  out->type = type;
  switch (type) {
    case kText:
    case kString:
    case kChar:
      if (kind != sqltype::kString && kind != sqltype::kChar) return Stored::kWrongKind;
      out->body.assign(static_cast<const char*>(v->data), v->byteLength);
      // A char is never stored with an empty body: an empty text becomes a single zero byte.
      if (type == kChar && out->body.empty()) out->body.assign(1, '\0');
      break;
    case kBoolean:
      if (!number) return Stored::kWrongKind;
      // Any whole number other than 0 is stored as 1.
      out->body.assign(1, whole != 0 ? 1 : 0);
      break;
    case kByte:
      if (!number) return Stored::kWrongKind;
      out->body.assign(1, static_cast<char>(whole));
      break;
    case kShort:
      if (!number) return Stored::kWrongKind;
      out->body = WireBytes(static_cast<int16_t>(whole), foreign);
      break;
    case kInteger:
      if (!number) return Stored::kWrongKind;
      out->body = WireBytes(static_cast<int32_t>(whole), foreign);
      break;
    case kLong:
      if (!number) return Stored::kWrongKind;
      out->body = WireBytes(whole, foreign);
      break;
    case kFloat:
      if (!number) return Stored::kWrongKind;
      // Converting a double outside the range of float is undefined in C++, so the test has to
      // come before the cast.
      if (!sqltype::FitsRealType(real, sqltype::kFloat)) return Stored::kOverflow;
      out->body = WireBytes(static_cast<float>(real), foreign);
      break;
    case kDouble:
      if (!number) return Stored::kWrongKind;
      if (!sqltype::FitsRealType(real, sqltype::kDouble)) return Stored::kOverflow;
      out->body = WireBytes(real, foreign);
      break;
    case kDate:
      if (kind != sqltype::kTimestamp) return Stored::kWrongKind;
      // A date keeps only the minutes of the timestamp; its microseconds are dropped.
      out->body = WireBytes(v->payload.timestamp.minutes, foreign);
      break;
    case kTimestamp:
      if (kind != sqltype::kTimestamp) return Stored::kWrongKind;
      out->body = WirePair(v->payload.timestamp.minutes, v->payload.timestamp.microseconds, foreign);
      break;
    case kInterval:
      if (kind != sqltype::kInterval) return Stored::kWrongKind;
      // The casts keep the bit pattern of negative parts, so an interval of minus 5 minutes keeps
      // its sign when read back as signed words.
      out->body = WirePair(static_cast<uint32_t>(v->payload.interval.minutes),
                           static_cast<uint32_t>(v->payload.interval.microseconds), foreign);
      break;
    case kNumeric: {
      if (kind != sqltype::kNumeric) return Stored::kWrongKind;
      const bool defaults = shape.precision == 0 && shape.scale == 0;
      // Rescaling works on this copy, so the register keeps its own precision and scale.
      KvNumeric kept = v->getNumeric();
      int64_t scaled = 0;
      // With the default scale of 2, 12.345 is rounded to 12.35 and kept as 1235. A number too
      // large for the precision, or for 64 bits once scaled, is reported as an overflow.
      if (numeric_rescale(nullptr, &kept, defaults ? KVS_NUM_DEFAULT_PRECISION : shape.precision,
                          defaults ? KVS_NUM_DEFAULT_SCALE : shape.scale) != KVS_NUM_OK ||
          numeric_to_internal(&scaled, &kept) != KVS_NUM_OK) {
        return Stored::kOverflow;
      }
      out->body = WireBytes(scaled, foreign);
      break;
    }
    default:
      // Lists; long fields are not assigned here.
      if (!sqltype::IsList(type)) return Stored::kWrongKind;
      // StoredList fills in type, body and header itself, so the line after the switch is not
      // needed for lists.
      return StoredList(v, type, shape, foreign, out);
  }
  // For the scalar types the header is the number of bytes in the body.
  out->header = static_cast<int32_t>(out->body.size());
  return Stored::kOk;
}

// A list value as a stored list of `type`: the element count, then each element in its
// stored form, a string as its length and characters (a NULL one as -1 and one byte).
// A list of numbers holds no NULL.
Stored StoredList(const SqlValue* v, uint8_t type, NumericShape shape, bool foreign, AttributeValue* out) {
  if (!sqltype::IsList(v->workingType)) return Stored::kWrongKind;
  // The elements are converted to the element type of the attribute, not of the value, so a list
  // of one number type can be stored in a list of another as long as each element fits.
  const uint8_t scalar = static_cast<uint8_t>(sqltype::ListElement(type));
  const std::vector<std::unique_ptr<SqlValue>> elements = ElementsOf(v, v->workingType);
  std::string body = WireBytes(static_cast<uint32_t>(elements.size()), foreign);
  for (const auto& element : elements) {
    AttributeValue one;
    bool absent = false;
    // The first element that cannot be stored fails the whole list. The bytes gathered so far are
    // in a local string, so no partial body reaches `out`.
    const Stored stored = StoredForm(element.get(), scalar, shape, foreign, &one, &absent);
    if (stored != Stored::kOk) return stored;
    if (scalar != kString) {
      if (absent) return Stored::kWrongKind;
      body += one.body;
    } else if (absent) {
      // The header alone marks the NULL; the extra byte still has to be there for the next element
      // to be found. The list ('ab', NULL) takes 4 + 4 + 2 + 4 + 1 = 15 bytes.
      body += WireBytes(static_cast<uint32_t>(kNullStringHeader), foreign) + std::string(1, '\0');
    } else {
      body += WireBytes(static_cast<uint32_t>(one.body.size()), foreign) + one.body;
    }
  }
  out->type = type;
  out->body = std::move(body);
  out->header = static_cast<int32_t>(out->body.size());
  return Stored::kOk;
}

// Writes a tag and the number of attributes, then for each one its id, a type byte, its header and
// its body. Bodies are appended as they stand, so they must already be in the byte order `foreign`
// asks for, as StoredForm makes them. No values give just the tag and a count of 0.
std::string EncodeAttributes(const AttributeValues& values, bool foreign) {
  std::string block;
  AppendWord(&block, kAttributeTag, foreign);
  AppendWord(&block, static_cast<uint32_t>(values.size()), foreign);
  for (const auto& [attribute, value] : values) {
    AppendWord(&block, attribute, foreign);
    block.push_back(static_cast<char>(value.type));
    AppendWord(&block, static_cast<uint32_t>(value.header), foreign);
    block += value.body;
  }
  return block;
}

// The objects a value register holds: one object, or the objects of a selection.
std::vector<Oid> ObjectsOf(const SqlValue* v) {
  // A value that holds no object gives an empty list just as NULL does, so replacing a
  // relationship with NULL empties it.
  if (IsNullValue(v)) return {};
  if (v->workingType == sqltype::kOidList) return sqlObjectIds(v);
  const Oid oid = HeldObject(v);
  return oid != 0 ? std::vector<Oid>{oid} : std::vector<Oid>{};
}

bool Holds(const std::vector<Oid>& list, Oid oid) { return std::find(list.begin(), list.end(), oid) != list.end(); }

// What is in `a` and not in `b`, in `a`'s order.
template <typename T>
std::vector<T> Without(const std::vector<T>& a, const std::vector<T>& b) {
  // Repeats in `a` are kept: (1, 2, 2, 3) without (2) gives (1, 3), and without (3) gives (1, 2,
  // 2). Called once each way, it yields what to remove and what to add.
  std::vector<T> out;
  for (const T& x : a) {
    if (std::find(b.begin(), b.end(), x) == b.end()) out.push_back(x);
  }
  return out;
}

bool OutsideCardinality(size_t count, int32_t min, int32_t max) {
  // A bound of 0 or less sets no limit, so (1, 0) means at least one. Testing the sign first also
  // keeps a negative bound from becoming a huge number in the cast.
  return (min > 0 && count < static_cast<size_t>(min)) || (max > 0 && count > static_cast<size_t>(max));
}

// The list type of a list register: its working type, or the type it was declared
// with while it is NULL.
int32_t ListType(const SqlValue* list) {
  if (list == nullptr) return sqltype::kNull;
  if (sqltype::IsList(list->workingType)) return list->workingType;
  return sqltype::IsList(list->declaredType) ? list->declaredType : sqltype::kNull;
}

// The list type whose elements are values of `element`'s type (NULL: none).
int32_t ListTypeOfElement(const SqlValue* element) {
  if (IsNullValue(element)) return sqltype::kNull;
  // The declared type goes first, because the working type may be a wider one used for computing;
  // the working type serves when nothing useful was declared.
  const int32_t declared = element->declaredType;
  const int32_t t = declared != sqltype::kNone && declared != sqltype::kNull && declared != sqltype::kNoType
                        ? declared
                        : element->workingType;
  // A list type is looked for one number above its element type. Both tests are needed, since the
  // next number may be no list at all or a list of some other type.
  return sqltype::IsList(t + 1) && sqltype::ListElement(t + 1) == t ? t + 1 : sqltype::kNull;
}

}  // namespace

// Run sends every opcode it does not name to UpdateRelationship, so only nodes accepted here may
// be given to it.
bool ChangeRunner::Takes(int32_t opcode) {
  switch (opcode) {
    case kOpInsert:
    case kOpDelete:
    case kOpElementAssign:
    case kOpListAddElement:
    case kOpListAddList:
    case kOpListInsert:
    case kOpListRemove:
    case kOpEntryPointUpkeepUpdate:
    case kOpEntryPointUpkeepInsert:
    case kOpEntryPointUpkeepDelete:
    case kOpIndexKeyUpdate:
    case kOpIndexKeyInsert:
    case kOpIndexKeyDelete:
    case kOpAttributesDone:
      return true;
    default:
      return opcode >= kOpSetAttribute && opcode <= kOpRelationshipLast;
  }
}

// Only Create sets a binding, which names the register and the new object for the caller to bind.
// For every other node the register stays kNoBinding and `bind_object` is not written.
bool ChangeRunner::Run(const PlanNode& node, uint32_t* bind_register, Oid* bind_object) {
  *bind_register = kNoBinding;
  switch (node.opcode) {
    case kOpSetAttribute:
      return SetAttribute(node);
    case kOpAttributesDone:
      return AttributesDone(node);
    case kOpIndexKeyUpdate:
    case kOpIndexKeyInsert:
    case kOpIndexKeyDelete:
      return IndexKey(node);
    case kOpEntryPointUpkeepUpdate:
    case kOpEntryPointUpkeepInsert:
    case kOpEntryPointUpkeepDelete:
      return DictionaryUpkeep(node);
    case kOpInsert:
      return Create(node, bind_register, bind_object);
    case kOpDelete:
      return Delete(node);
    case kOpElementAssign:
    case kOpListAddElement:
    case kOpListAddList:
    case kOpListInsert:
    case kOpListRemove:
      return ListUpdate(node);
    default:
      return UpdateRelationship(node);
  }
}

// Returns false in every case, so a caller can fail and stop with one return. The fault is noted
// before the run fails. A status that ends the transaction's work fails the call, where no handler
// takes it; any other becomes a reply status that a handler may take.
bool FailChange(BlockHost& host, ChangeHost& changes, KvStatus status, const ChangeFault& fault) {
  changes.NoteFault(fault);
  if (EndsTransactionWork(status)) {
    host.FailCall(Failure(status));
  } else {
    host.FailReply(Failure(status));
  }
  return false;
}

bool ChangeRunner::Fail(KvStatus status, const ChangeFault& fault) {
  return FailChange(host_, changes_, status, fault);
}

// The methods that change stored data call this before they read or write any of it. False means
// the run has already failed, and the caller only has to return. ListUpdate does without it, since
// it changes nothing but a register.
bool ChangeRunner::Writable(kvstore::Transaction** txn) {
  *txn = changes_.WriteTransaction();
  if (*txn != nullptr) return true;
  // Outside a transaction there is nothing to write in (NOTRAN: not the transaction id
  // of one ended meanwhile); a caller that only reads may not change data.
  host_.FailCall(Failure(host_.View().txn() == nullptr ? STS_KVS_NOTRAN : STS_KVS_OPDENIED));
  return false;
}

// Loads one object and decodes just the parts asked for; a null pointer leaves that part out.
// `fault` is what the error block names if the read or the decoding fails, so callers pass the
// object and property they are working on.
bool ChangeRunner::Read(Oid oid, const ChangeFault& fault, AttributeValues* values, Relationships* relationships,
                        Oid* class_id) {
  kvstore::StoredObject stored;
  const KvStatus st = host_.Store().ReadObject(host_.View(), oid, &stored);
  if (!KV_STS_SUCCESS(st)) return Fail(st, fault);
  const bool swap = host_.Reader().swap();
  if ((values != nullptr && !DecodeAttributeBlock(stored.attributes, swap, values)) ||
      (relationships != nullptr && !relationships->Decode(stored.relationships, swap))) {
    return Fail(STS_KVS_DATABASEDAMAGED, fault);
  }
  if (class_id != nullptr) *class_id = stored.class_id;
  return true;
}

// The whole relationship block of the object is replaced. `relationships` must therefore be what
// Read gave for the same object with the change applied, or its other relationships are lost.
bool ChangeRunner::WriteRelationships(Oid oid, const Relationships& relationships, const ChangeFault& fault) {
  const KvStatus st = changes_.WritableStore().UpdateRelationships(
      *changes_.WriteTransaction(), oid, relationships.Encode(host_.Reader().swap()), changes_.WriteWaitMs());
  // Reported before the status is looked at, so the host hears of the object even when the write
  // failed.
  changes_.ObjectChanged(oid);
  return KV_STS_SUCCESS(st) ? true : Fail(st, fault);
}

bool ChangeRunner::StoredValues(Oid oid, AttributeValues* values, Oid* class_id) {
  return Read(oid, ChangeFault{oid}, values, nullptr, class_id);
}

bool ChangeRunner::CurrentValues(Oid oid, AttributeValues* values, Oid* class_id) {
  // Collected values win over stored ones, so the upkeep nodes see assignments that have not been
  // written yet.
  const auto held = pending_.find(oid);
  if (held == pending_.end()) return StoredValues(oid, values, class_id);
  *values = held->second.after;
  *class_id = held->second.class_id;
  return true;
}

// Converts the register's value to its stored form and puts it in the object's pending entry.
// Nothing is written to the store here; that is left to AttributesDone.
bool ChangeRunner::SetAttribute(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  uint16_t object_register = 0, value_register = 0;
  uint32_t attribute = 0;
  int32_t max_size = 0;
  uint8_t type = 0;
  uint8_t encoding = 0;
  NumericShape shape;
  reader.Half(node.offset + kAssignObject, &object_register);
  reader.Half(node.offset + kAssignValue, &value_register);
  reader.UWord(node.offset + kAssignProperty, &attribute);
  reader.Word(node.offset + kAssignWords, &max_size);
  reader.Byte(node.offset + kAssignBytes, &type);
  reader.Byte(node.offset + kAssignBytes + 1, &shape.precision);
  reader.Byte(node.offset + kAssignBytes + 2, &shape.scale);
  reader.Byte(node.offset + kAssignBytes + 3, &encoding);
  kvstore::Transaction* txn = nullptr;
  uint32_t oid = 0;
  if (!Writable(&txn) || !host_.ObjectOf(object_register, &oid)) return false;
  if (oid == 0) return Fail(STS_KVS_SQLNULLOBJECT, ChangeFault{0, attribute});
  auto held = pending_.find(oid);
  // Only the first assignment to an object reads the store. Later ones change `after` and leave
  // `before` alone: an attribute holding 1 that is set to 2 and then to 3 ends with 1 before and 3
  // after, so upkeep removes the key of 1 and never sees 2.
  if (held == pending_.end()) {
    Pending pending;
    if (!StoredValues(oid, &pending.before, &pending.class_id)) return false;
    pending.after = pending.before;
    held = pending_.emplace(oid, std::move(pending)).first;
  }
  AttributeValue value;
  bool absent = false;
  switch (StoredForm(host_.Registers().Value(value_register), type, shape, reader.swap(), &value, &absent)) {
    case Stored::kWrongKind:
      return Fail(STS_KVS_SQLRUNTIMEERR, ChangeFault{oid, attribute});
    case Stored::kOverflow:
      // The evaluator's own code, as an expression that overflows answers it.
      changes_.NoteFault(ChangeFault{oid, attribute});
      host_.FailReply(kEvalNumericOverflow);
      return false;
    case Stored::kOk:
      break;
  }
  if (absent) {
    // A NULL is stored by leaving the attribute out. The separate mark lets CheckRequired tell an
    // attribute set to NULL from one that was never given.
    held->second.after.erase(attribute);
    held->second.nulled.insert(attribute);
    return true;
  }
  // A value assigned after a NULL lifts the mark again, so the last assignment decides.
  held->second.nulled.erase(attribute);
  // A char holds one character, a sized text its maximum size (in 16-bit characters for
  // an attribute of UTF-16 texts).
  const int32_t room = type == kChar ? 1 : (type == kString || type == kText) ? max_size : 0;
  // A body of 10 bytes counts as 5 characters in UTF-16, so a maximum size of 4 refuses it and the
  // fault names 5.
  const size_t characters = encoding == kUtf16Encoding ? value.body.size() / 2 : value.body.size();
  // A maximum size of 0 sets no limit, and types other than char, string and text get a room of 0
  // above. An oversized text is refused, never shortened.
  if (room > 0 && characters > static_cast<size_t>(room)) {
    return Fail(STS_KVS_INVALATTSIZE, ChangeFault{oid, attribute, 0, static_cast<uint32_t>(characters)});
  }
  held->second.after[attribute] = std::move(value);
  return true;
}

bool ChangeRunner::AttributesDone(const PlanNode& node) {
  int32_t object_register = 0;
  host_.Reader().Word(node.offset + kControlA, &object_register);
  kvstore::Transaction* txn = nullptr;
  uint32_t oid = 0;
  if (!Writable(&txn) || !host_.ObjectOf(static_cast<uint32_t>(object_register), &oid)) return false;
  const auto held = pending_.find(oid);
  // No collected assignment means there is nothing to check or write for this object.
  if (held == pending_.end()) return true;
  if (!CheckRequired(oid, held->second)) return false;
  // The block is built before the entry is erased, because erasing ends the life of the values
  // `held` points to. The store receives all attributes of the object, not just the changed ones.
  const std::string block = EncodeAttributes(held->second.after, host_.Reader().swap());
  pending_.erase(held);
  const KvStatus st = changes_.WritableStore().UpdateAttributes(*txn, oid, block, changes_.WriteWaitMs());
  changes_.ObjectChanged(oid);
  return KV_STS_SUCCESS(st) ? true : Fail(st, ChangeFault{oid});
}

// Checks the required attributes of objects the statement created whose entries AttributesDone has
// not already taken away, such as those of an INSERT that assigned nothing. Entries of objects
// that existed before are passed over.
bool ChangeRunner::StatementDone() {
  for (auto held = pending_.begin(); held != pending_.end();) {
    if (!held->second.created) {
      ++held;
      continue;
    }
    if (!CheckRequired(held->first, held->second)) return false;
    // erase gives the entry after the removed one, which keeps the loop's iterator valid.
    held = pending_.erase(held);
  }
  return true;
}

bool ChangeRunner::CheckRequired(Oid oid, const Pending& pending) {
  const std::vector<Required>* required = nullptr;
  if (!RequiredAttributes(pending.class_id, &required)) return false;
  for (const Required& r : *required) {
    // An attribute that has a value now meets the rule, whatever happened to it before.
    if (pending.after.count(r.attribute) != 0) continue;
    // Set to NULL it has none; never given one, a new object takes the default.
    if (pending.nulled.count(r.attribute) != 0 || (pending.created && !r.has_default)) {
      return Fail(STS_KVS_NONULLVALUE, ChangeFault{oid, r.attribute});
    }
  }
  return true;
}

// Tests the noted pairs of object and relationship against what the store holds now, not against
// the state when they were noted. A relationship may thus be outside its bounds for a while, for
// instance between an INSERT and the assignment that gives it successors.
bool ChangeRunner::CheckBounds(const BoundChecks& checks) {
  std::unordered_map<uint32_t, RelationshipBounds> schema;  // read once per relationship
  for (const auto& [key, given] : checks) {
    const auto [object, relationship] = key;
    RelationshipBounds bounds = given;
    // Delete notes a relationship without bounds, so they are looked up in the schema. The local
    // map keeps them, as a single delete may touch many objects in the same relationship.
    if (!bounds.known) {
      auto read = schema.find(relationship);
      if (read == schema.end()) {
        RelationshipBounds found;
        if (!CardinalityOf(relationship, &found.min, &found.max)) return false;
        read = schema.emplace(relationship, found).first;
      }
      bounds = read->second;
    }
    // Without any limit the object need not be read at all.
    if (bounds.min <= 0 && bounds.max <= 0) continue;
    kvstore::StoredObject stored;
    const KvStatus st = host_.Store().ReadObject(host_.View(), object, &stored);
    if (st == STS_KVS_OBJNOTFOUND) continue;  // deleted since
    if (!KV_STS_SUCCESS(st)) return Fail(st, ChangeFault{object, relationship});
    Relationships relationships;
    if (!relationships.Decode(stored.relationships, host_.Reader().swap())) {
      return Fail(STS_KVS_DATABASEDAMAGED, ChangeFault{object, relationship});
    }
    const size_t count = relationships.Of(relationship).size();
    if (OutsideCardinality(count, bounds.min, bounds.max)) {
      return Fail(STS_KVS_INVNUMSUCCS, ChangeFault{object, relationship, 0, static_cast<uint32_t>(count)});
    }
  }
  return true;
}

// Leaves 0 and 0 for a relationship without limits, which CheckBounds takes as nothing to test.
bool ChangeRunner::CardinalityOf(uint32_t relationship, int32_t* min, int32_t* max) {
  *min = 0;
  *max = 0;
  std::vector<Oid> predefined;
  KvStatus st = host_.Store().MetaSchemaIds(host_.View(), &predefined);
  if (st == STS_KVS_KEYNOTFOUND) return true;  // no schema, no bounds
  if (KV_STS_SUCCESS(st)) {
    const InstanceSource source{host_.Store(), host_.View(), host_.Reader().swap()};
    st = RelationshipCardinality(source, predefined, relationship, min, max);
  }
  return KV_STS_SUCCESS(st) ? true : Fail(st, ChangeFault{0, relationship});
}

// Collects the attributes that a class and its superclasses declare as not nullable, and whether
// each has a default. The result is kept in required_ by class id, so a class is walked once
// however many of its objects are checked.
bool ChangeRunner::RequiredAttributes(Oid class_id, const std::vector<Required>** required) {
  const auto known = required_.find(class_id);
  if (known != required_.end()) {
    *required = &known->second;
    return true;
  }
  std::vector<Required> found;
  // Both successful ends of the walk store their result through this, including an empty one. A
  // failed walk stores nothing and would be repeated.
  const auto done = [&] {
    *required = &(required_[class_id] = std::move(found));
    return true;
  };
  std::vector<Oid> predefined;
  const KvStatus st = host_.Store().MetaSchemaIds(host_.View(), &predefined);
  if (st == STS_KVS_KEYNOTFOUND) return done();  // no schema, nothing required
  if (!KV_STS_SUCCESS(st)) return Fail(st, ChangeFault{0, class_id});
  // The ids are used by position below, so a list too short to reach kMetaAttributes is treated as
  // damage instead of being read past its end.
  if (predefined.size() <= kMetaAttributes) return Fail(STS_KVS_DATABASEDAMAGED, ChangeFault{0, class_id});
  // The class and its superclasses, each once, with the attributes each declares.
  std::vector<Oid> classes{class_id};
  std::set<Oid> seen{class_id};
  // The list grows while it is walked, so the loop uses an index, which growth does not
  // invalidate.
  for (size_t i = 0; i < classes.size(); ++i) {
    Relationships relationships;
    if (!Read(classes[i], ChangeFault{classes[i]}, nullptr, &relationships, nullptr)) return false;
    for (Oid super : relationships.Of(predefined[kMetaSuperclasses])) {
      // A superclass reached by two paths is walked once, and a cycle among the classes still
      // ends.
      if (seen.insert(super).second) classes.push_back(super);
    }
    for (Oid attribute : relationships.Of(predefined[kMetaAttributes])) {
      AttributeValues meta;
      // Object ids identify classes and attributes alike, so one set can serve for both.
      if (!seen.insert(attribute).second) continue;
      if (!Read(attribute, ChangeFault{attribute}, &meta, nullptr, nullptr)) return false;
      // An unset KvNullable takes its own default, which allows null.
      const auto nullable = meta.find(predefined[kMetaNullable]);
      // What remains required is an attribute whose KvNullable is present with a zero first byte
      // or an empty body.
      if (nullable == meta.end() || (!nullable->second.body.empty() && nullable->second.body[0] != 0)) continue;
      const auto fallback = meta.find(predefined[kMetaDefaultValue]);
      // A default that is itself NULL, either by its type or by a null string header, does not
      // count as one.
      found.push_back({attribute, fallback != meta.end() && fallback->second.type != kNullType &&
                                      fallback->second.header != kNullStringHeader});
    }
  }
  return done();
}

// Keeps one index in step with an object by working out the keys from the values before and after
// the statement. An insert node has no old keys, a delete node no new ones, and an update node has
// both.
bool ChangeRunner::IndexKey(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  uint32_t object_register = 0, count = 0, index = 0;
  reader.UWord(node.offset + kKeyObject, &object_register);
  reader.UWord(node.offset + kKeyCount, &count);
  reader.UWord(node.offset + kKeyIndex, &index);
  // The lower limit matters below as well: criteria[0] is named in every fault.
  if (count == 0 || count > kMaxKeyCriteria) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  std::vector<uint32_t> criteria;
  criteria.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word = 0;
    reader.UWord(node.offset + kKeyCriteria + 4 * i, &word);
    criteria.push_back(word);
  }
  kvstore::Transaction* txn = nullptr;
  uint32_t oid = 0;
  if (!Writable(&txn) || !host_.ObjectOf(object_register, &oid)) return false;
  if (oid == 0) return Fail(STS_KVS_SQLNULLOBJECT, ChangeFault{0, criteria[0]});
  kvs_key_dsc dsc{};
  bool unique = false;
  KvStatus st = host_.Store().IndexDescriptor(host_.View(), index, &dsc, &unique);
  if (!KV_STS_SUCCESS(st)) return Fail(st, ChangeFault{oid, criteria[0]});
  AttributeValues now;
  Oid class_id = 0;
  if (!CurrentValues(oid, &now, &class_id)) return false;
  const auto held = pending_.find(oid);
  // The reference points into the pending entry, which must stay in place until the keys are
  // built. With no entry both sides are the same values, so an update node finds nothing to
  // change.
  const AttributeValues& before = held != pending_.end() ? held->second.before : now;
  const InstanceSource source{host_.Store(), host_.View(), reader.swap()};
  const bool swap = reader.swap();
  std::vector<std::string> old_keys, new_keys;
  if (node.opcode != kOpIndexKeyInsert) old_keys = IndexKeysOf(before, criteria, dsc, swap, source.Large());
  if (node.opcode != kOpIndexKeyDelete) new_keys = IndexKeysOf(now, criteria, dsc, swap, source.Large());
  std::vector<kvstore::IndexEntry> removed, added;
  // Keys on both sides are left alone: old keys A and B against new keys B and C delete A, insert
  // C and do not touch B.
  for (const std::string& key : Without(old_keys, new_keys)) removed.push_back({key, oid, class_id});
  for (const std::string& key : Without(new_keys, old_keys)) added.push_back({key, oid, class_id});
  kvstore::Store& store = changes_.WritableStore();
  if (!removed.empty()) st = store.IndexDelete(*txn, index, removed);
  Oid failing = 0;
  // Entries are added only after the old ones were removed without a failure.
  if (KV_STS_SUCCESS(st) && !added.empty()) st = store.IndexInsert(*txn, index, added, &failing);
  return KV_STS_SUCCESS(st) ? true : Fail(st, ChangeFault{oid, criteria[0]});
}

// Does for an attribute's dictionary what IndexKey does for an index. The options stored for the
// attribute decide how a value is turned into entries, and one value may give several.
bool ChangeRunner::DictionaryUpkeep(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  uint32_t object_register = 0, attribute = 0;
  reader.UWord(node.offset + kUpkeepObject, &object_register);
  reader.UWord(node.offset + kUpkeepAttribute, &attribute);
  kvstore::Transaction* txn = nullptr;
  uint32_t oid = 0;
  if (!Writable(&txn) || !host_.ObjectOf(object_register, &oid)) return false;
  if (oid == 0) return Fail(STS_KVS_SQLNULLOBJECT, ChangeFault{0, attribute});
  kvstore::EntryPointOptions options;
  KvStatus st = host_.Store().EntryPointOptionsOf(host_.View(), attribute, &options);
  if (!KV_STS_SUCCESS(st)) return Fail(st, ChangeFault{oid, attribute});
  AttributeValues now;
  Oid class_id = 0;
  if (!CurrentValues(oid, &now, &class_id)) return false;
  const auto held = pending_.find(oid);
  const AttributeValues& before = held != pending_.end() ? held->second.before : now;
  const InstanceSource source{host_.Store(), host_.View(), reader.swap()};
  const auto keys = [&](const AttributeValues& values) {
    const auto found = values.find(attribute);
    // An attribute without a value has no entries, so going from NULL to a text only adds, and
    // going back only removes.
    if (found == values.end()) return std::vector<std::string>{};
    return EntryPointKeysOf(found->second, static_cast<int>(options.make_entry_kind),
                            static_cast<int>(options.encoding), options.case_sensitive, reader.swap(),
                            source.Large());
  };
  std::vector<std::string> old_keys, new_keys;
  if (node.opcode != kOpEntryPointUpkeepInsert) old_keys = keys(before);
  if (node.opcode != kOpEntryPointUpkeepDelete) new_keys = keys(now);
  std::vector<kvstore::Store::EntryPointChange> changes;
  // The leading flag tells the store what to do with the entry: false takes the object out, true
  // puts it in. Removals stand first in the list.
  for (const std::string& key : Without(old_keys, new_keys)) changes.push_back({false, key, class_id, {oid}});
  for (const std::string& key : Without(new_keys, old_keys)) changes.push_back({true, key, class_id, {oid}});
  // An assignment that leaves the entries as they were does not touch the dictionary.
  if (changes.empty()) return true;
  Oid failing = 0;
  size_t failed = 0;
  st = changes_.WritableStore().EntryPointChanges(*txn, attribute, changes, &failing, &failed);
  return KV_STS_SUCCESS(st) ? true : Fail(st, ChangeFault{oid, attribute});
}

// Adds `object` to, or takes it from, the successors that each of `others` holds in
// `relationship`. Every one of them is read, changed and written back as a whole, and its
// cardinality is noted for CheckBounds. The first failure stops the loop; undoing what was already
// written is left to the caller's side.
bool ChangeRunner::UpdateInverses(Oid object, uint32_t relationship, const std::vector<Oid>& others, bool add,
                                  const RelationshipBounds& bounds) {
  for (Oid other : others) {
    Relationships relationships;
    if (!Read(other, ChangeFault{other, relationship, object}, nullptr, &relationships, nullptr)) return false;
    std::vector<uint32_t>& successors = relationships.Of(relationship);
    if (add) {
      // An object already there is not added twice, so the call also works on an inverse that was
      // complete before.
      if (!Holds(successors, object)) successors.push_back(object);
    } else {
      // Takes out every occurrence and does nothing when there is none.
      successors.erase(std::remove(successors.begin(), successors.end(), object), successors.end());
    }
    if (!WriteRelationships(other, relationships, ChangeFault{other, relationship, object})) return false;
    changes_.CheckBoundsLater(other, relationship, bounds);
  }
  return true;
}

// Works out the new successor list for the form the opcode names, writes it, and then brings the
// inverse relationship into line for the objects that came or went.
bool ChangeRunner::UpdateRelationship(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  uint16_t object_register = 0, value_register = 0, second_register = 0;
  uint32_t relationship = 0, inverse = 0;
  int32_t cardinality[4] = {};
  reader.Half(node.offset + kAssignObject, &object_register);
  reader.Half(node.offset + kAssignValue, &value_register);
  reader.Half(node.offset + kAssignSecond, &second_register);
  reader.UWord(node.offset + kAssignProperty, &relationship);
  reader.UWord(node.offset + kAssignInverse, &inverse);
  for (uint32_t i = 0; i < 4; ++i) reader.Word(node.offset + kAssignWords + 4 * i, &cardinality[i]);
  kvstore::Transaction* txn = nullptr;
  uint32_t oid = 0;
  if (!Writable(&txn) || !host_.ObjectOf(object_register, &oid)) return false;
  if (oid == 0) return Fail(STS_KVS_SQLNULLOBJECT, ChangeFault{0, relationship});
  Relationships relationships;
  if (!Read(oid, ChangeFault{oid, relationship}, nullptr, &relationships, nullptr)) return false;
  // A copy is needed, because the list inside `relationships` is overwritten below while the
  // inverses still have to be compared with the old one.
  const std::vector<Oid> current(relationships.Of(relationship).begin(), relationships.Of(relationship).end());
  std::vector<Oid> items = ObjectsOf(host_.Registers().Value(value_register));
  std::vector<Oid> after_items;
  if (node.opcode == kSurroundItems) after_items = ObjectsOf(host_.Registers().Value(second_register));
  // An object added that the relationship already holds is refused.
  if (node.opcode == kAppendItems || node.opcode == kPrependItems || node.opcode == kSurroundItems) {
    std::vector<Oid> added = items;
    added.insert(added.end(), after_items.begin(), after_items.end());
    // Starting from the current successors also catches repeats among the added ones: with 1 and 2
    // held, appending (3, 3) is refused at the second 3. The test is made before anything is
    // written.
    std::set<Oid> seen(current.begin(), current.end());
    for (Oid item : added) {
      if (!seen.insert(item).second) return Fail(STS_KVS_INVDUPLICATE, ChangeFault{oid, relationship, item});
    }
  }
  std::vector<Oid> next;
  switch (node.opcode) {
    case kAppendItems:
      next = current;
      next.insert(next.end(), items.begin(), items.end());
      break;
    case kPrependItems:
      next = items;
      next.insert(next.end(), current.begin(), current.end());
      break;
    case kSurroundItems:
      next = items;
      next.insert(next.end(), current.begin(), current.end());
      next.insert(next.end(), after_items.begin(), after_items.end());
      break;
    case kRemoveItems:
      // Objects that are not held are passed over without a failure.
      next = Without(current, items);
      break;
    case kEmpty:
      break;
    case kReplace:
    default: {
      std::set<Oid> seen;
      for (Oid item : items) {
        // Unlike the adding forms, a replacement drops repeats silently and keeps the first: (4,
        // 5, 4) becomes (4, 5).
        if (seen.insert(item).second) next.push_back(item);
      }
      break;
    }
  }
  relationships.Of(relationship).assign(next.begin(), next.end());
  // This write has to precede the inverses. When the object is among its own successors,
  // UpdateInverses rewrites the same object's block, and writing this copy afterwards would undo
  // that change.
  if (!WriteRelationships(oid, relationships, ChangeFault{oid, relationship})) return false;
  changes_.CheckBoundsLater(oid, relationship, RelationshipBounds{cardinality[0], cardinality[1], true});
  // An inverse id of 0 means there is no other side to maintain.
  if (inverse == 0) return true;
  const RelationshipBounds inverse_bounds{cardinality[2], cardinality[3], true};
  // Only the differences are touched. Replacing (1, 2) by (2, 3) takes the object out of the
  // inverse of 1, adds it to that of 3 and leaves 2 alone.
  return UpdateInverses(oid, inverse, Without(current, next), false, inverse_bounds) &&
         UpdateInverses(oid, inverse, Without(next, current), true, inverse_bounds);
}

// Creates an empty object and adds it to the extent of its class; the assignments that follow fill
// it in. The new object is bound for those nodes through the two out parameters and, if the node
// asks for it, also put into a value register.
bool ChangeRunner::Create(const PlanNode& node, uint32_t* bind_register, Oid* bind_object) {
  const PlanReader& reader = host_.Reader();
  int32_t object_register = 0, into = -1;
  uint32_t triples = 0, class_id = 0;
  reader.Word(node.offset + kControlA, &object_register);
  reader.Word(node.offset + kControlB, &into);
  reader.UWord(node.offset + kControlD, &triples);
  reader.UWord(node.offset + kControlE, &class_id);
  // Each triple takes 12 bytes and all must lie inside the node. The sum is made in 64 bits, so a
  // huge count cannot wrap round and pass.
  if (object_register < 0 || object_register >= static_cast<int32_t>(kWireRegisters) ||
      uint64_t{kControlInline} + 12ull * triples > node.next - node.offset) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  kvstore::Transaction* txn = nullptr;
  if (!Writable(&txn)) return false;
  kvstore::Store& store = changes_.WritableStore();
  std::vector<Oid> oids;
  KvStatus st = store.AllocateOids(1, &oids);
  if (!KV_STS_SUCCESS(st)) return Fail(st);
  const Oid oid = oids[0];
  // A relationship the new object must have successors in and that the INSERT leaves
  // empty: the run may give it some before it is done.
  for (uint32_t i = 0; i < triples; ++i) {
    uint32_t relationship = 0;
    int32_t min = 0, max = 0;
    reader.UWord(node.offset + kControlInline + 12 * i, &relationship);
    reader.Word(node.offset + kControlInline + 12 * i + 4, &min);
    reader.Word(node.offset + kControlInline + 12 * i + 8, &max);
    changes_.CheckBoundsLater(oid, relationship, RelationshipBounds{min, max, true});
  }
  const bool swap = reader.swap();
  std::string relationships;
  // A tag and a count of 0 form an empty relationship block, which Read can decode like any other.
  AppendWord(&relationships, kRelationshipTag, swap);
  AppendWord(&relationships, 0, swap);
  st = store.CreateObject(*txn, oid, class_id, EncodeAttributes({}, swap), relationships, changes_.WriteWaitMs());
  if (KV_STS_SUCCESS(st)) st = store.ExtentAdd(*txn, class_id, {oid}, changes_.WriteWaitMs());
  if (!KV_STS_SUCCESS(st)) return Fail(st, ChangeFault{oid});
  // Its attributes are collected from none and checked when the statement writes them.
  Pending made;
  made.class_id = class_id;
  made.created = true;
  // `before` stays empty, so upkeep treats every key of the object as new.
  pending_[oid] = std::move(made);
  // A negative register number means the statement does not ask for the new object.
  if (into >= 0) {
    SqlValue* target = host_.Registers().ValueOrNew(static_cast<uint32_t>(into));
    if (target == nullptr) {
      host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
      return false;
    }
    // The register number and chain link are handed back to initOid so the cell keeps its place
    // among the registers.
    const int32_t reg = target->registerNumber;
    target->initOid(oid, reg, target->next);
    target->setOid(oid);
    host_.Registers().SetPending(static_cast<uint32_t>(into), false);
  }
  *bind_register = static_cast<uint32_t>(object_register);
  *bind_object = oid;
  return true;
}

// Removes the object from the relationships of the objects that refer to it, then deletes it. The
// object's own relationships are read first, as they tell who those objects are.
bool ChangeRunner::Delete(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  int32_t object_register = 0;
  uint32_t words = 0;
  reader.Word(node.offset + kControlA, &object_register);
  reader.UWord(node.offset + kControlC, &words);
  // The words are two halves of equal length, hence the even count. With 6 words k is 3: words 0
  // to 2 are the inverses, and words 3 to 5 the relationships leading here, paired by position.
  if (words % 2 != 0 || uint64_t{kControlInline} + 4ull * words > node.next - node.offset) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  kvstore::Transaction* txn = nullptr;
  uint32_t oid = 0;
  if (!Writable(&txn) || !host_.ObjectOf(static_cast<uint32_t>(object_register), &oid)) return false;
  if (oid == 0) return Fail(STS_KVS_SQLNULLOBJECT);
  Relationships own;
  if (!Read(oid, ChangeFault{oid}, nullptr, &own, nullptr)) return false;
  // Each relationship leading to the object's class names its inverse: the objects the
  // deleted one holds there hold it in the relationship, and lose it.
  const uint32_t k = words / 2;
  for (uint32_t i = 0; i < k; ++i) {
    uint32_t inverse = 0, incoming = 0;
    reader.UWord(node.offset + kControlInline + 4 * i, &inverse);
    reader.UWord(node.offset + kControlInline + 4 * (k + i), &incoming);
    // A pair lacking either id gives no way to find or update the holders and is skipped.
    if (inverse == 0 || incoming == 0) continue;
    const std::vector<Oid> holders(own.Of(inverse).begin(), own.Of(inverse).end());
    // The plan names no bounds of the relationship: the schema's hold when the run is done.
    if (!UpdateInverses(oid, incoming, Without(holders, std::vector<Oid>{oid}), false,
                        RelationshipBounds{})) {
      return false;
    }
  }
  // Assignments collected for the object are dropped, so StatementDone does not check required
  // attributes of an object that is gone.
  pending_.erase(oid);
  const KvStatus st = changes_.WritableStore().DeleteObject(*txn, oid, changes_.WriteWaitMs());
  changes_.ObjectChanged(oid);
  return KV_STS_SUCCESS(st) ? true : Fail(st, ChangeFault{oid});
}

// Changes a list held in a register: the elements are taken out as separate values, the vector is
// edited, and a new list is built from it in the same register. The store is not involved, so no
// transaction is needed.
bool ChangeRunner::ListUpdate(const PlanNode& node) {
  const PlanReader& reader = host_.Reader();
  int32_t operands[4] = {-1, -1, -1, -1};
  for (uint32_t i = 0; i < 4; ++i) reader.Word(node.offset + kListOperands + 4 * i, &operands[i]);
  PlanRegisters& regs = host_.Registers();
  // The element assignment's operands are the list, the value and the index; INSERT's
  // the list, the value and the index; REMOVE's the list and the index.
  SqlValue* list = operands[0] >= 0 ? regs.ValueOrNew(static_cast<uint32_t>(operands[0])) : nullptr;
  const auto operand = [&](int i) -> const SqlValue* {
    return operands[i] >= 0 ? regs.Value(static_cast<uint32_t>(operands[i])) : nullptr;
  };
  // A list variable still NULL comes without its declared type: it takes the type of the
  // list added to it, or the list type of the element added or inserted.
  int32_t type = ListType(list);
  if (type == sqltype::kNull && node.opcode == kOpListAddList) type = ListType(operand(1));
  if (type == sqltype::kNull && (node.opcode == kOpListAddElement || node.opcode == kOpListInsert)) {
    type = ListTypeOfElement(operand(1));
  }
  // Reached, for example, by removing from a NULL list that has no declared list type: nothing
  // tells what the list would hold.
  if (list == nullptr || type == sqltype::kNull) {
    host_.FailCall(Failure(STS_KVS_SQLRUNTIMEERR));
    return false;
  }
  std::vector<std::unique_ptr<SqlValue>> values = ElementsOf(list, type);
  const auto copy_of = [](const SqlValue* v) {
    auto copy = std::make_unique<SqlValue>();
    // A value that cannot be copied as a scalar becomes a NULL element.
    if (!sqlCopyScalar(copy.get(), v)) copy->setNull();
    return copy;
  };
  const auto position = [&](const SqlValue* index, size_t limit, size_t* at) {
    // Any unusable index, whether NULL, no integer or outside the places, gets the one answer
    // SQLOUTOFBOUNDS from the callers.
    if (IsNullValue(index) || index->kind() != sqltype::kLong || index->getLong() < 1 ||
        static_cast<uint64_t>(index->getLong()) > limit) {
      return false;
    }
    *at = static_cast<size_t>(index->getLong() - 1);
    return true;
  };
  size_t at = 0;
  switch (node.opcode) {
    case kOpListAddElement:
      values.push_back(copy_of(operand(1)));
      break;
    case kOpListAddList:
      // The elements of both lists were taken out as values of their own, so a list can be added
      // to itself: (1, 2) becomes (1, 2, 1, 2).
      for (auto& v : ElementsOf(operand(1), ListType(operand(1)))) values.push_back(std::move(v));
      break;
    case kOpListInsert:
      // One position past the end is allowed here, which appends. Removal and assignment need an
      // element that exists.
      if (!position(operand(2), values.size() + 1, &at)) return Fail(STS_KVS_SQLOUTOFBOUNDS);
      values.insert(values.begin() + static_cast<ptrdiff_t>(at), copy_of(operand(1)));
      break;
    case kOpListRemove:
      // REMOVE has no value operand, so its index is operand 1 where the other forms have it in
      // operand 2.
      if (!position(operand(1), values.size(), &at)) return Fail(STS_KVS_SQLOUTOFBOUNDS);
      values.erase(values.begin() + static_cast<ptrdiff_t>(at));
      break;
    default:  // the element assignment
      if (!position(operand(2), values.size(), &at)) return Fail(STS_KVS_SQLOUTOFBOUNDS);
      values[at] = copy_of(operand(1));
      break;
  }
  std::vector<const SqlValue*> items;
  // These pointers refer to the cells owned by `values`, which must stay unchanged until the list
  // is built.
  for (const auto& v : values) items.push_back(v.get());
  // The register keeps its number and chain; its value becomes the new list.
  const int32_t reg = list->registerNumber;
  SqlValue* link = list->next;
  const KvStatus st = ListOfValues(type, items, list);
  // Number and link are put back before the status is tested, so the register chain stays whole
  // even when building the list fails.
  list->registerNumber = reg;
  list->next = link;
  if (!KV_STS_SUCCESS(st)) {
    host_.FailCall(st);
    return false;
  }
  regs.SetPending(static_cast<uint32_t>(operands[0]), false);
  return true;
}

}  // namespace kvs
