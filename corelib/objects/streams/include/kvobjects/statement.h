// Statement records: named selections and SQL statements, which share the context's
// statement table (handle = slot + 1).
//
// A record is created by KvCtxNewStatement and owned by the table; Free (or the context
// releasing its table) destroys it. A record serves one thread at a time, as its context.
#ifndef KVOBJECTS_STATEMENT_H
#define KVOBJECTS_STATEMENT_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "kvbase/status.h"
#include "kvobjects/context.h"
#include "kvobjects/ptrarray.h"
#include "kvobjects/sqlresult.h"

class KvSelectionStream;

class KvStatement : public KvContextStatement {
 public:
  static constexpr int32_t kNamedSelection = 0;
  static constexpr int32_t kSqlStatement = 1;
  static constexpr uint32_t kNameRoom = 36;  // 32 characters, terminator, spare
  static constexpr int32_t kInfoTexts = 21;
  static constexpr uint32_t kDisplayNameSize = 48;

  KvStatement(KvContext* context, KvOid class_oid, int32_t kind, int keep_duplicates);
  // Frees the execution state and the object list.
  ~KvStatement() override;
  KvStatement(const KvStatement&) = delete;
  KvStatement& operator=(const KvStatement&) = delete;

  // KvContextStatement.
  int IsSqlStatement() const override { return kind_ == kSqlStatement; }
  const char* StatementName() const override { return name_; }
  int32_t PreviousHandle() const override { return previous_handle_; }

  // SELECTIONSTREAMOPEN (nothing changed) while a stream is attached; otherwise empties
  // the slot, takes the record out of the chain of creation (the context's last-created
  // handle steps back when this record is the newest) and deletes it.
  KvStatus Free();
  // SELECTIONEXISTS (another record, any case) or CLASSEXISTS; the name is stored only
  // on success, cut to 32 characters.
  KvStatus SetName(const char* name);
  // A malloc'ed copy of the name; null when unnamed.
  char* DupName() const;
  // Appends; without keep-duplicates only when the identifier is not in the list yet.
  // MEMORYFAULT when the list cannot grow.
  KvStatus AddObject(KvOid oid);
  // Appends all, duplicates included.
  KvStatus AddObjects(int32_t count, const KvOid* oids);
  // SELECTIONSTREAMOPEN while a stream is attached; otherwise takes the other record's
  // class and objects (through AddObject). The name stays.
  KvStatus CopyFrom(const KvStatement& other);
  // Drops the object list's storage and the execution state.
  void ClearResult();
  // Stores a copy of text, whole, under number (0..20). A text may be as long as the
  // names it carries (a class name of 256 bytes beside an attribute's name).
  void SetInfoText(int32_t number, const char* text);
  // The text for 1..20 (valid until the text is set again or cleared); null otherwise or
  // when unset.
  const char* InfoText(int32_t number) const;
  void ClearInfo();
  bool HasStream() const { return streams_ != nullptr; }
  // "<Selection "name">": printed to file (null returned) or formatted into the
  // context's text area.
  const char* DisplayName(FILE* file) const;

  // Forwarding to the execution state with the caller's arguments; MEMORYFAULT without
  // one.
  KvStatus GetParamValue(int32_t number, int32_t* type, void* buffer, uint32_t* size) {
    return CallResult<&SqlResultAccess::get_param_value>(number, type, buffer, size);
  }
  KvStatus MGetParamValue(int32_t number, int32_t* type, void** value, uint32_t* size) {
    return CallResult<&SqlResultAccess::mget_param_value>(number, type, value, size);
  }
  KvStatus GetParamTypeValue(int32_t number, int32_t* type, int32_t* encoding, void* buffer, uint32_t* size) {
    return CallResult<&SqlResultAccess::get_param_type_value>(number, type, encoding, buffer, size);
  }
  KvStatus MGetParamTypeValue(int32_t number, int32_t* type, int32_t* encoding, void** value, uint32_t* size) {
    return CallResult<&SqlResultAccess::mget_param_type_value>(number, type, encoding, value, size);
  }
  KvStatus GetParamListElements(int32_t number, int32_t type, void* buffer, uint32_t* count, uint32_t offset) {
    return CallResult<&SqlResultAccess::get_param_list_elements>(number, type, buffer, count, offset);
  }
  KvStatus GetParamDimensions(int32_t number, int32_t* rank, uint32_t* dimensions) {
    return CallResult<&SqlResultAccess::get_param_dimensions>(number, rank, dimensions);
  }
  KvStatus GetColumnInfo(int32_t column, int32_t* type, char* name, uint32_t* size) {
    return CallResult<&SqlResultAccess::get_column_info>(column, type, name, size);
  }
  KvStatus GetColumnPrecScale(int32_t column, int32_t* precision, int32_t* scale) {
    return CallResult<&SqlResultAccess::get_column_prec_scale>(column, precision, scale);
  }
  KvStatus GetColumnMaxSize(int32_t column, uint32_t* max_size) {
    return CallResult<&SqlResultAccess::get_column_max_size>(column, max_size);
  }
  KvStatus NumResultCols(int32_t* count) { return CallResult<&SqlResultAccess::num_result_cols>(count); }

  // The operation `op` of the execution state with data first and args after it.
  template <auto op, typename... Args>
  KvStatus CallResult(Args... args) {
    if (sql_result_ == nullptr) return NoResult();
    return (sql_result_->*op)(sql_result_->data, args...);
  }

  // The execution state; the record takes ownership (a previous one is freed).
  void SetSqlResult(SqlResultAccess* result);
  SqlResultAccess* SqlResult() const { return sql_result_; }

  KvContext* Context() const { return context_; }
  int32_t Handle() const { return handle_; }
  void SetHandle(int32_t handle) { handle_ = handle; }
  void SetPreviousHandle(int32_t handle) { previous_handle_ = handle; }
  KvOid ClassOid() const { return class_oid_; }
  // The class a query's objects come from (its first FROM source).
  void SetClassOid(KvOid class_oid) { class_oid_ = class_oid; }
  int32_t Kind() const { return kind_; }
  int KeepDuplicates() const { return keep_duplicates_; }
  const KvPtrArray& Objects() const { return objects_; }

  // Left to the SQL engine.
  int32_t sql_word_ = 0;
  int32_t state_ = 1;

  // Stream chain, kept by the selection streams.
  int32_t last_stream_handle_ = 0;
  KvSelectionStream* streams_ = nullptr;

 private:
  KvStatus NoResult() const;
  void DropSqlResult();
  // The record that was newest when this one was created, if it is still alive: a slot
  // emptied or reused since holds no record or a newer one, and counts as none.
  KvStatement* Predecessor() const;
  void Unchain();

  KvContext* context_;
  KvPtrArray objects_;
  int32_t handle_ = 0;
  int32_t previous_handle_ = 0;
  int32_t kind_;
  char name_[kNameRoom] = {};
  std::optional<std::string> info_[kInfoTexts];
  KvOid class_oid_;
  SqlResultAccess* sql_result_ = nullptr;
  int keep_duplicates_;
  uint64_t sequence_;  // order of creation in the process; predecessors are always lower
};

// Makes a record, enters it in the first free slot of the statement table and makes it
// the context's last-created record. Null when the table cannot take it.
KvStatement* KvCtxNewStatement(KvContext* context, KvOid class_oid, int32_t kind, int keep_duplicates);

// The record named name (any case) or, for a null name, the context's last-created one.
KvStatement* KvFindStatement(KvContext* context, const char* name);

#endif  // KVOBJECTS_STATEMENT_H
