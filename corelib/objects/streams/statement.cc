// Statement records: naming, object lists, information texts and the forwarding of
// parameter and column calls to the SQL execution state.
#include "kvobjects/statement.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvobjects/errstate.h"
#include "kvobjects/lookups.h"
#include "kvobjects/streams.h"

namespace {

constexpr uint32_t kMaxSelectionNameLength = 32;

std::atomic<uint64_t> g_next_sequence{1};

}  // namespace

KvStatement::KvStatement(KvContext* context, KvOid class_oid, int32_t kind, int keep_duplicates)
    : context_(context),
      kind_(kind),
      class_oid_(class_oid),
      keep_duplicates_(keep_duplicates),
      sequence_(g_next_sequence.fetch_add(1)) {}

KvStatement::~KvStatement() {
  // A record destroyed with its table must not leave streams pointing at it.
  while (streams_ != nullptr) streams_->Close();
  DropSqlResult();
  objects_.Release();
}

KvStatement* KvCtxNewStatement(KvContext* context, KvOid class_oid, int32_t kind, int keep_duplicates) {
  auto* statement = new (std::nothrow) KvStatement(context, class_oid, kind, keep_duplicates);
  if (statement == nullptr) return nullptr;
  const int32_t handle = context->AddStatement(statement);
  if (handle == 0) {
    delete statement;
    return nullptr;
  }
  statement->SetHandle(handle);
  statement->SetPreviousHandle(context->LastStatementHandle());
  context->SetLastStatementHandle(handle);
  return statement;
}

KvStatement* KvFindStatement(KvContext* context, const char* name) {
  // Every record in the table is one of ours.
  KvContextStatement* found = name == nullptr ? context->Statement(context->LastStatementHandle())
                                              : context->FindStatementByName(name);
  return static_cast<KvStatement*>(found);
}

KvStatement* KvStatement::Predecessor() const {
  auto* previous = static_cast<KvStatement*>(context_->Statement(previous_handle_));
  return previous != nullptr && previous->sequence_ < sequence_ ? previous : nullptr;
}

void KvStatement::Unchain() {
  KvStatement* predecessor = Predecessor();
  const int32_t previous = predecessor != nullptr ? predecessor->handle_ : 0;
  auto* newer = static_cast<KvStatement*>(context_->Statement(context_->LastStatementHandle()));
  if (newer == this) {
    context_->SetLastStatementHandle(previous);
    return;
  }
  // Freeing an older record must not cut the newer ones off the chain: the record that
  // names this one as its predecessor takes over this one's predecessor. Sequences fall
  // along the chain, so the walk ends.
  while (newer != nullptr) {
    KvStatement* older = newer->Predecessor();
    if (older == this) {
      newer->previous_handle_ = previous;
      return;
    }
    newer = older;
  }
}

KvStatus KvStatement::Free() {
  if (HasStream()) return KvSetErrorArgs(STS_KORVANE_SELECTIONSTREAMOPEN, 1, DisplayName(nullptr));
  Unchain();
  context_->ClearStatementSlot(handle_);
  delete this;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvStatement::SetName(const char* name) {
  if (name == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  auto* other = static_cast<KvStatement*>(context_->FindStatementByName(name));
  if (other != nullptr && other != this) {
    return KvSetErrorArgs(STS_KORVANE_SELECTIONEXISTS, 2, name, other->DisplayName(nullptr));
  }
  KvStatus lookup = STS_KORVANE_SUCCESS;
  KvOid class_oid = 0;
  {
    KvErrorRecordKeeper keep;  // no class of that name is the usual answer
    class_oid = KvSchemaLookup::LookupSchemaName(*context_, name, 0, 0, &lookup);
  }
  if (KV_STS_SUCCESS(lookup) && class_oid != 0) {
    KvObjHandle* class_object = context_->Lookup(class_oid);
    const char* class_name = class_object != nullptr ? class_object->DisplayName(context_, nullptr) : name;
    return KvSetErrorArgs(STS_KORVANE_CLASSEXISTS, 2, name, class_name);
  }
  // Internal callers bypass the interface's length test, so the name is cut here.
  const size_t length = strnlen(name, kMaxSelectionNameLength);
  memcpy(name_, name, length);
  name_[length] = '\0';
  return STS_KORVANE_SUCCESS;
}

char* KvStatement::DupName() const { return name_[0] == '\0' ? nullptr : strdup(name_); }

KvStatus KvStatement::AddObject(KvOid oid) {
  if (!keep_duplicates_ && objects_.Contains(oid)) return STS_KORVANE_SUCCESS;
  return objects_.Push(oid) ? STS_KORVANE_SUCCESS : KvSetError(STS_KORVANE_MEMORYFAULT);
}

KvStatus KvStatement::AddObjects(int32_t count, const KvOid* oids) {
  if (count <= 0) return STS_KORVANE_SUCCESS;
  if (oids == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  for (int32_t i = 0; i < count; ++i) {
    if (!objects_.Push(oids[i])) return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  return STS_KORVANE_SUCCESS;
}

KvStatus KvStatement::CopyFrom(const KvStatement& other) {
  if (HasStream()) return KvSetError(STS_KORVANE_SELECTIONSTREAMOPEN);
  objects_.Clear();
  class_oid_ = other.class_oid_;
  for (int32_t i = 0; i < other.objects_.Count(); ++i) {
    const KvStatus status = AddObject(other.objects_.At(i));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KORVANE_SUCCESS;
}

void KvStatement::ClearResult() {
  objects_.Release();
  DropSqlResult();
}

void KvStatement::SetSqlResult(SqlResultAccess* result) {
  DropSqlResult();
  sql_result_ = result;
}

void KvStatement::DropSqlResult() {
  if (sql_result_ == nullptr) return;
  if (sql_result_->free != nullptr) sql_result_->free(sql_result_->data);
  free(sql_result_);
  sql_result_ = nullptr;
}

void KvStatement::SetInfoText(int32_t number, const char* text) {
  if (number < 0 || number >= kInfoTexts || text == nullptr) return;
  try {
    info_[number] = text;
  } catch (const std::bad_alloc&) {
    info_[number].reset();  // a text that cannot be kept is not set
  }
}

const char* KvStatement::InfoText(int32_t number) const {
  return number >= 1 && number < kInfoTexts && info_[number] ? info_[number]->c_str() : nullptr;
}

void KvStatement::ClearInfo() {
  for (std::optional<std::string>& text : info_) text.reset();
}

const char* KvStatement::DisplayName(FILE* file) const {
  if (file != nullptr) {
    fprintf(file, "<Selection \"%s\">", name_);
    return nullptr;
  }
  char* area = context_->DisplayNameArea(kDisplayNameSize);
  snprintf(area, kDisplayNameSize, "<Selection \"%.32s\">", name_);
  return area;
}

KvStatus KvStatement::NoResult() const { return KvSetError(STS_KORVANE_MEMORYFAULT); }

// ---------------------------------------------------------------------------------------
// Selection streams: the record's objects, and for SQL statements the rows of the
// execution state.

KvSelectionStream::~KvSelectionStream() { KvSelectionStream::Close(); }

KvSelectionRowStream::~KvSelectionRowStream() { KvSelectionRowStream::Close(); }

const char* KvSelectionStream::DisplayName(FILE* file) { return FormatName(file, "<Selection Stream 0x%lx>"); }

KvStatus KvSelectionStream::Attach(KvStatement* statement, int32_t handle) {
  if (IsOpen()) return AlreadyOpened();
  if (statement == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  statement->last_stream_handle_ = handle;
  next_in_chain_ = statement->streams_;
  statement->streams_ = this;
  statement_ = statement;
  handle_ = handle;
  position_ = 0;
  ended_ = 0;
  SqlResultAccess* result = statement->SqlResult();
  if (result != nullptr) return result->position(result->data, handle, 0, nullptr);
  return STS_KORVANE_SUCCESS;
}

KvStatus KvStreamAttachRows(KvContext* context, KvStatement* record, int32_t* handle) {
  auto* stream = new (std::nothrow) KvSelectionRowStream(context);
  if (stream == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  int32_t entered = 0;
  KvStatus st = KvStreamEnter(context, stream, &entered);
  if (KV_STS_SUCCESS(st)) {
    st = stream->Attach(record, entered);
    if (!KV_STS_SUCCESS(st)) context->ClearStreamSlot(entered);
  }
  if (!KV_STS_SUCCESS(st)) {
    delete stream;  // unlinks itself from the record
    return st;
  }
  *handle = entered;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvSelectionStream::NextObject(KvOid* oid) {
  if (ended_) {
    *oid = 0;
    return NotOpened();
  }
  SqlResultAccess* result = statement_->SqlResult();
  if (result != nullptr) {
    const KvStatus status = result->position(result->data, statement_->last_stream_handle_, 0, nullptr);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  const KvPtrArray& objects = statement_->Objects();
  if (position_ >= objects.Count()) {
    *oid = 0;
    return EndOfStream();
  }
  *oid = static_cast<KvOid>(objects.At(position_++));
  return STS_KORVANE_SUCCESS;
}

KvStatus KvSelectionStream::NextProperty(KvOid*, int*) { return Unsupported("KvNextProperty"); }

void KvSelectionStream::Unlink() {
  if (statement_ == nullptr) return;
  for (KvSelectionStream** link = &statement_->streams_; *link != nullptr; link = &(*link)->next_in_chain_) {
    if (*link == this) {
      *link = next_in_chain_;
      break;
    }
  }
  next_in_chain_ = nullptr;
}

KvStatus KvSelectionStream::Close() {
  // Leaving the stream in the chain would keep the record from being freed and leave a
  // dangling link once the stream is destroyed.
  Unlink();
  statement_ = nullptr;
  ended_ = 1;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvSelectionRowStream::Close() { return KvSelectionStream::Close(); }

namespace {

SqlResultAccess* ResultOf(const KvStatement* statement) {
  return statement != nullptr ? statement->SqlResult() : nullptr;
}

}  // namespace

KvStatus KvSelectionStream::SQLNextRow() {
  SqlResultAccess* result = ResultOf(statement_);
  if (result == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  return result->next_row(result->data, handle_, &position_);
}

KvStatus KvSelectionRowStream::SQLSetCurrentRow(int32_t row) {
  if (ended_) return NotOpened();
  SqlResultAccess* result = ResultOf(statement_);
  if (result == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  KvStatus status = result->position(result->data, handle_, 0, nullptr);
  if (!KV_STS_SUCCESS(status)) return status;
  position_ = 0;
  return result->position(result->data, handle_, row, &position_);
}

template <auto op, typename... Args>
KvStatus KvSelectionStream::CallRows(Args... args) {
  SqlResultAccess* result = ResultOf(statement_);
  if (result == nullptr) return KvSetError(STS_KORVANE_MEMORYFAULT);
  return (result->*op)(result->data, args...);
}

KvStatus KvSelectionStream::SQLGetRowValue(int32_t column, int32_t* type, void* buffer, uint32_t* size) {
  return CallRows<&SqlResultAccess::get_row_value>(column, type, buffer, size);
}

KvStatus KvSelectionStream::SQLMGetRowValue(int32_t column, int32_t* type, void** value, uint32_t* size) {
  return CallRows<&SqlResultAccess::mget_row_value>(column, type, value, size);
}

KvStatus KvSelectionStream::SQLGetRowTypeValue(int32_t column, int32_t* type, int32_t* encoding, void* buffer,
                                               uint32_t* size) {
  return CallRows<&SqlResultAccess::get_row_type_value>(column, type, encoding, buffer, size);
}

KvStatus KvSelectionStream::SQLMGetRowTypeValue(int32_t column, int32_t* type, int32_t* encoding, void** value,
                                                uint32_t* size) {
  return CallRows<&SqlResultAccess::mget_row_type_value>(column, type, encoding, value, size);
}

KvStatus KvSelectionStream::SQLGetRowListElements(int32_t column, int32_t type, void* buffer, uint32_t* count,
                                                  uint32_t offset) {
  return CallRows<&SqlResultAccess::get_row_list_elements>(column, type, buffer, count, offset);
}
