// The SQL value cell: constants of a plan, value registers of a run, attribute values
// read on the client, result values and output parameters from the server, and the
// intermediate results of client-side evaluation.
//
// A cell carries two type codes (sqltypes.h): the declared type it was declared or read
// as, and the working type every operation dispatches on. A boolean made on the client
// has working type 50 and declared type 10; a boolean read from a wire image keeps the
// wire's working type 10. Operations and the codec treat working type 10 as 50.
//
// The cell is a native struct. Its wire image (64 bytes, sqlwire.h) is written and read
// field by field by the codec, never copied from memory.
//
// Ownership: texts and bytes of at most 24 bytes live in `inlineBuffer`; longer ones in
// a malloc block the cell owns (`owned`). List arrays handed to a list constructor
// become the cell's. Data decoded from a wire image point into the caller's buffer (not
// owned) unless they had to be rebuilt (boolean lists, string lists, byte-swapped
// elements). `strings` and `converted` are always the cell's own. Cells are made with
// new and deleted with delete; the destructor frees what the cell owns.
//
// Threading: a cell belongs to one statement run; nothing is locked.
#ifndef KVSQLVALUE_SQLVALUE_H
#define KVSQLVALUE_SQLVALUE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kvbase/kvtime.h"
#include "kvbase/numeric.h"
#include "kvbase/status.h"
#include "kvsqlvalue/sqltypes.h"
#include "kvsqlvalue/sqlwire.h"

#ifndef KVOBJECTS_KVOID_DEFINED
#define KVOBJECTS_KVOID_DEFINED
typedef uint32_t KvOid;
#endif

class KvContext;

// A failure of a value operation with the arguments of its message: INVALID_CAST
// carries the source text and "boolean" or "number", INVALATTSIZE the text's length in
// `count`; other codes carry none.
struct SqlValueFault {
  KvStatus code = STS_KORVANE_SUCCESS;
  std::string argument;        // first message argument, when kind is set
  const char* kind = nullptr;  // second message argument, or null for none
  uint32_t count = 0;
};

// Operations of two operands handed to SqlValue::arithmetic. Each returns SUCCESS with
// the result in *out, or the failure (NUMERICOVERFLOW, DIVISION_BY_ZERO) leaving *out.
using SqlDoublePrimitive = KvStatus (*)(double left, double right, double* out);
using SqlLongPrimitive = KvStatus (*)(int64_t left, int64_t right, int64_t* out);
// A numeric routine of the base services: its local result code (3101 success).
using SqlNumericPrimitive = int (*)(const KvNumeric* left, const KvNumeric* right, KvNumeric* out);

struct SqlArithmeticPrimitives {
  SqlDoublePrimitive onDoubles;
  SqlLongPrimitive onLongs;
  SqlNumericPrimitive onNumerics;
};

// The primitives of an operator code (add, subtract, multiply, divide); null for any
// other code, negation included (SqlValue::negate has its own).
const SqlArithmeticPrimitives* sqlArithmeticPrimitives(int op);

struct SqlValue {
  // The inline value, by working type: 1 the object id; 10 and 50 a signed 64-bit
  // integer; 18 a double; 30 a timestamp; 34 an interval; 54 a numeric.
  union Payload {
    int64_t i64;
    double f64;
    uint32_t oid;
    kvs_timestamp timestamp;
    kvs_interval interval;
    KvNumeric numeric;
    uint8_t bytes[24];
  };
  static_assert(sizeof(Payload) == 24, "the payload is the image's first 24 bytes");

  Payload payload;
  void* data;           // out-of-line data: text, bytes or list elements; or null
  uint32_t wireCount;   // element count of an object-id list
  uint32_t byteLength;  // bytes of `data`
  int32_t workingType;
  int32_t registerNumber;  // register holding the value; in a constant chain its number
  KvOid attribute;         // attribute whose value was read into the cell
  KvOid object;            // object read, class of an object-id list, or named class
  int32_t declaredType;
  alignas(8) uint8_t inlineBuffer[32];  // short texts and bytes; scalar conversions to API types
  void* converted;           // owned result of the last list conversion to an API type
  char** strings;            // string list: one owned block of pointers, then the texts
  bool owned;                // `data` is a block of this cell's own
  int32_t selection;         // selection made for an object-id list result; 0 = none
  bool isConstant;           // a plan constant (only those are shared)
  SqlValue* next;            // next cell of a chain
  uint32_t cursor;           // position of nextElement
  uint32_t count;            // elements of a list
  int32_t encoding;          // character encoding of a text: 1 8-bit, 9 UTF-16
  // Timestamp and interval lists read from attributes hold split records (16-byte
  // KvTimestamp, 20-byte KvInterval); constants and decoded lists hold 8-byte values.
  bool splitRecords;
  // A stored method's parameter: its position (1 for the first), carried in the last word
  // of the constant's image so that a call binds its arguments there; 0 otherwise.
  int32_t parameterPosition = 0;

  // A NULL cell.
  SqlValue();
  ~SqlValue();
  SqlValue(const SqlValue&) = delete;
  SqlValue& operator=(const SqlValue&) = delete;

  // Deletes the cell and every cell linked behind it.
  static void destroyChain(SqlValue* first);

  // Constructors. Each releases what the cell owned and resets every field (encoding 1),
  // then sets the declared type, its working type, the register number and the link.
  // The string and bytes forms copy their input: inline up to 24 bytes, else into an
  // owned block; they answer MEMORYFAULT (the cell left NULL) when that fails.
  void initCommon(int32_t declared, int32_t reg, SqlValue* link);
  void initNull();
  void initLong(int64_t value, int32_t type, int32_t reg = 0, SqlValue* link = nullptr);
  void initDouble(double value, int32_t type, int32_t reg = 0, SqlValue* link = nullptr);
  void initTimestamp(kvs_timestamp value, int32_t type, int32_t reg = 0, SqlValue* link = nullptr);
  void initInterval(kvs_interval value, int32_t type, int32_t reg = 0, SqlValue* link = nullptr);
  void initNumeric(const KvNumeric& value, int32_t type, int32_t reg = 0, SqlValue* link = nullptr);
  // Type 1 with the id in `object`; the payload stays 0 (a named class or relationship).
  void initOid(KvOid id, int32_t reg = 0, SqlValue* link = nullptr);
  // Only for types 9 and 14; any other type leaves the cell without a value.
  KvStatus initString(const void* bytes, uint32_t length, int32_t type, int32_t reg = 0,
                      SqlValue* link = nullptr);
  KvStatus initBytes(const void* bytes, uint32_t length, int32_t type, int32_t reg = 0,
                     SqlValue* link = nullptr);
  // Takes `array` (malloc'd, count x elementSize bytes) as owned data. A timestamp or
  // interval list with an element size of 16 or 20 holds split records.
  void initList(void* array, uint32_t elements, int32_t type, uint32_t elementSize, int32_t reg = 0,
                SqlValue* link = nullptr);
  // Takes `ids` (malloc'd) as owned data; `object` may then name their class.
  void initOidList(KvOid* ids, uint32_t elements, int32_t type, int32_t reg = 0, SqlValue* link = nullptr);
  // Takes `array`: one malloc block of `elements` pointers, normally followed by the
  // terminated texts they point to. A null pointer is a null element.
  void initStringList(char** array, uint32_t elements, int32_t type, int32_t reg = 0,
                      SqlValue* link = nullptr);

  // Setters: working and declared type both set; register, link and flags kept.
  void setLong(int64_t value);
  void setDouble(double value);
  void setTimestamp(kvs_timestamp value);
  void setInterval(kvs_interval value);
  void setNumeric(const KvNumeric& value);
  void setOid(KvOid id);
  // Type 14 with a copy of the bytes and encoding 1; a null text makes the cell NULL.
  KvStatus setString(const void* bytes, uint32_t length);
  KvStatus setText(const char* text);
  KvStatus setOidText(KvOid id);  // "0x%x"
  void setNull();
  void setNullTest();
  void setUnknown();
  // Replaces the out-of-line data by an owned block of `size` bytes (zeroed).
  KvStatus allocData(uint32_t size);
  void setObject(KvOid id) { object = id; }
  KvOid getObject() const { return object; }
  bool isEmptyList() const;

  // Loads the element at `cursor` into the payload (a text element into `data`), sets
  // the working type to the element's, advances the cursor and answers 1; 0 at the end.
  // Bytes and media values turn working type 39 and answer 0.
  int nextElement();

  // Bytes of one element of the list data: 4, 8, 16 or 20 (split records), 24; 0 for a
  // cell that is no list of fixed-size elements.
  uint32_t elementSize() const;

  // --- Wire codec (sqlwire.h gives the layout) -------------------------------------
  // Both directions use the same image: the client marshals request values and
  // unmarshals reply values; the server half unmarshals request values and marshals
  // reply values. `base` is where data offsets count from: byte 40 of a request, byte 32
  // of a reply.

  // Writes the 64-byte image at `image`; answers the position after it, or null when
  // fewer than 64 bytes remain before wire.end. The cell is not changed, so the same cell
  // marshals to the same bytes every time.
  uint8_t* marshal(const SqlWireOut& wire, uint8_t* image) const;
  // Bytes marshalData appends for this cell, alignment padding excluded.
  size_t wireDataSize() const;
  // Appends the out-of-line data at the next 8-byte boundary (counted from wire.begin)
  // at or after `position` and patches the image's offset (from `base`) and byte length;
  // answers the position after the data, `position` itself for a cell without data, or
  // null when the data do not fit before wire.end.
  uint8_t* marshalData(const SqlWireOut& wire, const uint8_t* base, uint8_t* image, uint8_t* position) const;
  // Reads the image at `image` into the cell (register number, link, attribute and
  // object kept; the declared type kept unless it is 0, NULL or 66, which take the wire
  // type; 26, 27 and 46 set their own declared types) and its data from `base` +
  // offset. Every offset, count and length is checked against wire.end first: a damaged
  // image answers `damaged` (the caller's code for its direction) with the cell left
  // NULL; MEMORYFAULT when a rebuilt block cannot be allocated.
  KvStatus unmarshal(const SqlWireIn& wire, const uint8_t* image, const uint8_t* base,
                     KvStatus damaged = STS_KORVANE_FAILURE);
  // The data step of unmarshal for `data`/`strings` already placed and bounded by
  // `limit`: string lists rebuilt, boolean lists expanded, elements of the other byte
  // order converted into an owned copy.
  KvStatus unmarshalData(const SqlWireIn& wire, const uint8_t* limit, KvStatus damaged = STS_KORVANE_FAILURE);

  // --- Client side (library kvsqlvalueapi) -------------------------------------------
  // Reads `attribute` of `object` (declared `apiType`, value of `length` bytes as
  // KvCtx_GetValue reported it) into the cell. A text's terminator is taken from the
  // cell's `encoding`, which the caller sets from the attribute's descriptor.
  KvStatus loadFromAttribute(KvContext* ctx, KvOid object, KvOid attribute, int32_t apiType, uint32_t length);
  KvStatus loadListFromAttribute(KvContext* ctx, KvOid object, KvOid attribute, int32_t apiType,
                                 uint32_t length);
  // Converts the cell to the API type `type`: *out receives the address of the value
  // (null when there is none), *isList whether it is an array. The address stays valid
  // until the next conversion or change of the cell. NUMERICOVERFLOW (with its message)
  // when the value does not fit; failures of the selection calls are returned.
  KvStatus toApiValue(KvContext* ctx, int32_t type, const void** out, int* isList);
  // The API type the value keeps in an attribute of type KV_ANY: its declared type when
  // that is a value type, else the type of its working kind (a long, a double ...).
  int32_t apiTypeOfValue() const;

  // --- Value operations ------------------------------------------------------------
  // Three-valued comparisons: 1 true, 2 false, 0 not comparable.
  static int equals(const SqlValue* left, const SqlValue* right);
  static int isLess(const SqlValue* left, const SqlValue* right);
  // The smaller cell (the right one on a tie), or null when not comparable.
  static const SqlValue* lesserOf(const SqlValue* left, const SqlValue* right);
  static int alwaysTrue(const SqlValue* left, const SqlValue* right);

  // result = left op right. A failure of a primitive is returned and leaves `result`
  // unchanged; operands that give no value make the result NULL with SUCCESS.
  static KvStatus arithmetic(SqlValue* result, const SqlValue* left, const SqlValue* right,
                             const SqlArithmeticPrimitives& primitives, int op);
  // result = -value; NUMERICOVERFLOW (result NULL) when the negation does not fit.
  static KvStatus negate(SqlValue* result, const SqlValue* value);
  static KvStatus dateArithmetic(SqlValue* result, const SqlValue* left, const SqlValue* right, int op);
  static KvStatus listArithmetic(SqlValue* result, const SqlValue* left, const SqlValue* right,
                                 const SqlArithmeticPrimitives& primitives);

  // The payload as that kind when the working type is 18, 50 (or 10) or 54.
  double getDouble() const { return payload.f64; }
  int64_t getLong() const { return payload.i64; }
  const KvNumeric& getNumeric() const { return payload.numeric; }
  // 18, 50 or 54 (a boolean counts as 50); 0 for a value that is no number.
  int32_t getNumber() const;

  // String functions (function codes 47 to 58). The result's working type is 67 when an
  // operand has the wrong type and NULL when a text operand is NULL. UTF-16 texts are
  // handled in 16-bit units and keep their encoding.
  // 1 for a string, 0 for NULL (result made NULL), -1 otherwise (result left 67).
  static int checkStringOperand(SqlValue* result, const SqlValue* operand);
  static void changeCase(SqlValue* result, const SqlValue* text, int code);
  static void substring(SqlValue* result, const SqlValue* text, const SqlValue* start, const SqlValue* length,
                        int code);
  static void trim(SqlValue* result, const SqlValue* text, const SqlValue* set, int code);
  static void concat(SqlValue* result, const SqlValue* first, const SqlValue* second);

  // List functions: element n (1-based, 0 counts as 1) and the elements from `start`
  // (`length` of them, or to the end). The result is NULL when there is none.
  static void elementAt(SqlValue* result, const SqlValue* list, const SqlValue* index);
  static void sublist(SqlValue* result, const SqlValue* list, const SqlValue* start, const SqlValue* length);

  // EXTRACT field 1..7 (year .. microsecond) of a timestamp or interval as an integer.
  static void extract(const SqlValue* value, int field, SqlValue* result);

  // Same working type and value, both cells being constants (strings by bytes, doubles
  // by value, timestamps and numerics by comparison, integers by value with booleans and
  // dates matching only their own declared type).
  static bool sameConstant(const SqlValue* a, const SqlValue* b);

  // Working type with a boolean of working type 10 counted as 50.
  int32_t kind() const { return workingType == sqltype::kBoolean ? sqltype::kLong : workingType; }
  // The text of a string cell (14) and its length in bytes.
  const uint8_t* textBytes() const { return static_cast<const uint8_t*>(data); }

 private:
  void release();
  void resetFields();
  // Clears the value and makes both type codes `type`.
  void becomeScalar(int32_t type);
  KvStatus storeBytes(const void* bytes, uint32_t length);
};

// Constant chain of a plan. Appends `value` behind the last cell of *chain (which may
// be empty) and numbers it by its position counting from `first`; answers the number.
int sqlConstantAppend(SqlValue* value, SqlValue** chain, int first);
// The same counting from 1.
int sqlConstantAdd(SqlValue* value, SqlValue** chain);
// The number of the first cell of the chain that is the same constant; 0 when none is.
int sqlConstantFind(const SqlValue* value, const SqlValue* chain);

// memcmp order, a shorter string that is a prefix of the longer being the smaller.
int sqlCompareBytes(const void* a, uint32_t lengthA, const void* b, uint32_t lengthB);

// List aggregates over the elements of a non-empty list: 63 MIN, 64 MAX, 65 SUM (ties
// keep the earlier element). Each answers SUCCESS with *out set; FAILURE when the list
// is empty, of another kind or the code is not defined for it (no SUM of timestamps);
// NUMERICOVERFLOW or the numeric routine's failure when a sum does not fit.
KvStatus sqlListAggregateLong(const SqlValue* list, int code, int64_t* out);
KvStatus sqlListAggregateDouble(const SqlValue* list, int code, double* out);
KvStatus sqlListAggregateTimestamp(const SqlValue* list, int code, kvs_timestamp* out);
KvStatus sqlListAggregateInterval(const SqlValue* list, int code, kvs_interval* out);
KvStatus sqlListAggregateNumeric(const SqlValue* list, int code, KvNumeric* out);

// CAST of `value` to the type `target` (numeric targets with `precision` and `scale`)
// into `result`, which is NULL first and then takes the target as declared type. For a
// text target, precision + 256 x scale, when not 0, is a size a longer text exceeds
// (INVALATTSIZE, as a sized attribute refuses it; a stored method's VARCHAR(n)): its low
// 15 bits count characters, of 16 bits each when its top bit is set. The
// failure is returned; `fault`, when given, also receives the message's arguments. The
// run sets it as its status.
KvStatus sqlCast(const SqlValue* value, int32_t target, int precision, int scale, SqlValue* result,
                 SqlValueFault* fault = nullptr);

#endif
