// The stream base, batched reading from the server, the merge of object-list sources
// with the transaction's changes, and entering and closing streams in a context.
#include "kvobjects/streams.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kvobjects/errstate.h"

// ---------------------------------------------------------------------------------------
// KvStreamBase

const char* KvStreamBase::FormatName(FILE* file, const char* format) {
  // Several formats take a 32-bit conversion; the name only has to tell streams apart.
  const auto address = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this));
  // With a file, the name is printed and null returned. Without one it is written to the context's
  // name area, which is how the error helpers below get a string to pass on.
  if (file != nullptr) {
    fprintf(file, format, address);
    return nullptr;
  }
  char* area = context_->DisplayNameArea(kNameSize);
  snprintf(area, kNameSize, format, address);
  return area;
}

KvStatus KvStreamBase::Unsupported(const char* function) {
  return KvSetErrorArgs(STS_KORVANE_INVALMAPFUNCTION, 2, function, DisplayName(nullptr));
}

KvStatus KvStreamBase::AlreadyOpened() {
  return KvSetErrorArgs(STS_KORVANE_STREAMOPENED, 1, DisplayName(nullptr));
}

KvStatus KvStreamBase::NotOpened() {
  return KvSetErrorArgs(STS_KORVANE_STREAMNOTOPENED, 1, DisplayName(nullptr));
}

KvStatus KvStreamBase::EndOfStream() {
  return KvSetErrorArgs(STS_KORVANE_ENDOFSTREAM, 1, DisplayName(nullptr));
}

// The base refuses every read operation, so a derived stream overrides just those it offers; a
// call of the wrong kind ends in STS_KORVANE_INVALMAPFUNCTION with the function's name.
KvStatus KvStreamBase::NextObject(KvOid*) { return Unsupported("KvNextObject"); }
KvStatus KvStreamBase::NextProperty(KvOid*, int*) { return Unsupported("KvNextProperty"); }
KvStatus KvStreamBase::NextVersion(char*, uint32_t*) { return Unsupported("KvNext..."); }
KvStatus KvStreamBase::NextIndexEntry(KvOid*, void*) { return Unsupported("KvNextIndexEntry"); }
KvStatus KvStreamBase::SQLNextRow() { return Unsupported("KvSQLNextRow"); }
KvStatus KvStreamBase::SQLSetCurrentRow(int32_t) { return Unsupported("KvSQLSetCurrentRow"); }
KvStatus KvStreamBase::SQLGetRowValue(int32_t, int32_t*, void*, uint32_t*) {
  return Unsupported("KvSQLGetColumnValue");
}
KvStatus KvStreamBase::SQLMGetRowValue(int32_t, int32_t*, void**, uint32_t*) {
  return Unsupported("KvSQLMGetColumnValue");
}
KvStatus KvStreamBase::SQLGetRowTypeValue(int32_t, int32_t*, int32_t*, void*, uint32_t*) {
  return Unsupported("KvSQLGetColumnTypeValue");
}
KvStatus KvStreamBase::SQLMGetRowTypeValue(int32_t, int32_t*, int32_t*, void**, uint32_t*) {
  return Unsupported("KvSQLMGetColumnTypeValue");
}
KvStatus KvStreamBase::SQLGetRowListElements(int32_t, int32_t, void*, uint32_t*, uint32_t) {
  return Unsupported("KvSQLMGetColumnValue");
}

// ---------------------------------------------------------------------------------------
// KvBufferedStream

KvBufferedStream::KvBufferedStream(KvContext* context, int32_t objects_per_call) : KvStreamBase(context) {
  // A buffer of 4096 gives 4096 / 4 - 1 = 1023 ids a batch. A positive objects_per_call can lower
  // that, to 100 for example, but not raise it. The floor of 1 keeps buffer_ from being empty.
  int32_t capacity = static_cast<int32_t>(context->BufferSize() / 4) - 1;
  if (objects_per_call > 0 && objects_per_call < capacity) capacity = objects_per_call;
  capacity_ = capacity > 0 ? capacity : 1;
  buffer_.resize(static_cast<size_t>(capacity_));
}

// batch_ is the number asked for and left_ the number that came; their difference is how
// NextBuffered spots a short batch. count is clamped because left_ indexes buffer_.
void KvBufferedStream::TakeBatch(int32_t count) {
  batch_ = capacity_;
  left_ = count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
}

// Hands out buffer_ from the back, counting batch_ and left_ down together. With capacity_ 100 and
// 40 ids, left_ reaches 0 while batch_ is still 60, so the scan is known to be done; after a full
// batch both reach 0 and Fill is called again.
KvStatus KvBufferedStream::NextBuffered(KvOid* oid, bool* exhausted) {
  *exhausted = false;
  if (left_ == 0) {
    // A batch shorter than asked was the server's last.
    if (batch_ != 0) {
      *exhausted = true;
      return STS_KORVANE_SUCCESS;
    }
    batch_ = capacity_;
    left_ = capacity_;
    const KvStatus status = Fill();
    if (!KV_STS_SUCCESS(status) && !IsCode(status, STS_KVS_ENDOFSTREAM) &&
        !IsCode(status, STS_KORVANE_ENDOFSTREAM)) {
      // With both at 0 the next call tries Fill again instead of reporting the end.
      batch_ = 0;
      left_ = 0;
      return status;
    }
    // batch_ stays above 0 here, so later calls report the end without another Fill.
    if (left_ == 0) {
      *exhausted = true;
      return STS_KORVANE_SUCCESS;
    }
  }
  *oid = buffer_[static_cast<size_t>(--left_)];
  --batch_;
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// KvObjectListStream

KvObjectListStream::~KvObjectListStream() = default;

// Appends the ids to the source's own arrays, and pushes nothing if that fails. The source pushed
// last is served first.
bool KvObjectListStream::PushSource(KvOid oid, const KvPtrArray* created, const KvPtrArray* deleted) {
  Source source;
  source.oid = oid;
  if ((created != nullptr && created->Count() > 0 &&
       !source.created.Append(created->Count(), created->Items())) ||
      (deleted != nullptr && deleted->Count() > 0 &&
       !source.deleted.Append(deleted->Count(), deleted->Items()))) {
    return false;
  }
  sources_.push_back(std::move(source));
  return true;
}

void KvObjectListStream::PopAllSources() { sources_.clear(); }

// Prepare has to push the sources before the top one can be started. Having none is no error: the
// stream opens and the first NextObject reports the end. On failure ended_ is not touched, so the
// stream does not become open.
KvStatus KvObjectListStream::Start() {
  sources_.clear();
  KvStatus status = Prepare();
  if (KV_STS_SUCCESS(status) && !sources_.empty()) status = StartSource();
  if (!KV_STS_SUCCESS(status)) {
    PopAllSources();
    return status;
  }
  ended_ = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvObjectListStream::StartSource() {
  const Source& source = sources_.back();
  if (source.created.Count() > 0) {
    step_ = Step::kCreated;
    created_position_ = source.created.Count();
  } else {
    step_ = source.deleted.Count() > 0 ? Step::kFiltered : Step::kServer;
  }
  // A non-zero batch_ left from the previous source would look like a short last batch and end
  // this one at once.
  batch_ = 0;
  left_ = 0;
  return StartScan();
}

// Each source gives its created ids first, then the server's ids minus the deleted ones, all from
// the back. With 7 and 8 created, 3 deleted and a server batch of 1, 3, 5, the result is 8, 7, 5,
// 1. A source that runs out has its scan ended, and the one below it takes over.
KvStatus KvObjectListStream::NextObject(KvOid* oid) {
  *oid = 0;
  while (!sources_.empty()) {
    const Source& source = sources_.back();
    if (step_ == Step::kCreated) {
      if (created_position_ > 0) {
        *oid = static_cast<KvOid>(source.created.At(--created_position_));
        return STS_KORVANE_SUCCESS;
      }
      step_ = source.deleted.Count() > 0 ? Step::kFiltered : Step::kServer;
      continue;
    }
    KvOid next = 0;
    bool exhausted = false;
    const KvStatus status = NextBuffered(&next, &exhausted);
    if (!KV_STS_SUCCESS(status)) return status;
    if (!exhausted) {
      if (step_ == Step::kFiltered && source.deleted.Contains(next)) continue;
      *oid = next;
      return STS_KORVANE_SUCCESS;
    }
    EndScan();
    // source refers to the element removed here and must not be used after this; the loop takes a
    // new reference.
    sources_.pop_back();
    if (sources_.empty()) break;
    const KvStatus started = StartSource();
    if (!KV_STS_SUCCESS(started)) return started;
  }
  return EndOfStream();
}

KvStatus KvObjectListStream::Close() {
  if (ended_) return STS_KORVANE_SUCCESS;
  // A source that ran out had its scan ended in NextObject, so this is needed only while one is
  // still on the stack.
  if (!sources_.empty()) EndScan();
  PopAllSources();
  ended_ = 1;
  return STS_KORVANE_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Streams in the context's table.

namespace {

bool InStreamState(KvConnectionState state) {
  return state == STREAMREAD || state == STREAMVERSIONMODE || state == STREAMMODIF ||
         state == STREAMMODIFCONTEXT;
}

const char* StateName(KvConnectionState state) {
  static constexpr const char* kNames[] = {
      "INITED",      "CONNECTED",  "TRANSACTION",       "SRVNOCHECK",  "SRVCHECK",           "COMMIT",
      "VERSIONMODE", "STREAMREAD", "STREAMVERSIONMODE", "STREAMMODIF", "STREAMMODIFCONTEXT", "TRANNOMODIF"};
  // kNames is indexed by the enum's value, so it must follow the order of KvConnectionState. A
  // value past its twelve names gives UNKNOWN.
  const auto index = static_cast<size_t>(state);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "UNKNOWN";
}

}  // namespace

// On success the stream belongs to the context's table until KvStreamClose deletes it. On failure
// it is not deleted here and *handle stays 0.
KvStatus KvStreamEnter(KvContext* context, KvStreamBase* stream, int32_t* handle) {
  *handle = 0;
  // Both are read before EnterStreamState can change them: the error text and the rollback below
  // need the values from before the call.
  const KvConnectionState before = context->State();
  const KvConnectionState saved = context->SavedStreamState();
  if (stream->StateBound() && !context->EnterStreamState()) {
    return before == INITED || before == CONNECTED
               ? KvSetError(STS_KORVANE_NOTRANORVERSION)
               : KvSetErrorArgs(STS_KORVANE_INVALOP, 2, "KvOpenStream", StateName(before));
  }
  const int32_t slot = context->AddStream(stream);
  // Slot 0 means the stream was not entered, so the connection goes back to the state it had
  // before.
  if (slot == 0) {
    context->SetState(before);
    context->SetSavedStreamState(saved);
    return KvSetError(STS_KORVANE_MEMORYFAULT);
  }
  *handle = slot;
  return STS_KORVANE_SUCCESS;
}

// After success the stream is deleted and the handle must not be used again. If the stream's own
// Close fails, slot and object are kept, so the call can be repeated.
KvStatus KvStreamClose(KvContext* context, int32_t handle) {
  auto* stream = static_cast<KvStreamBase*>(context->Stream(handle));
  if (stream == nullptr) {
    char name[32];
    snprintf(name, sizeof name, "<KvStream %x>", static_cast<unsigned>(handle));
    return KvSetErrorArgs(STS_KORVANE_INVALSTREAM, 1, name);
  }
  const KvConnectionState state = context->State();
  if (stream->StateBound() && !InStreamState(state)) {
    return state == INITED || state == CONNECTED
               ? KvSetError(STS_KORVANE_NOTRANORVERSION)
               : KvSetErrorArgs(STS_KORVANE_INVALOP, 2, "KvCloseStream", StateName(state));
  }
  const KvStatus status = stream->Close();
  if (!KV_STS_SUCCESS(status)) return status;
  // The slot is cleared before HasOpenStreams is asked, so that this stream does not count as
  // open, and before the delete, so that the table does not point to a dead object.
  context->ClearStreamSlot(handle);
  // A version stream open beside state-bound ones may be the last to close; the saved
  // state then comes back with it, or the connection would stay in a stream state.
  if (!context->HasOpenStreams()) context->LeaveStreamState();
  delete stream;
  return STS_KORVANE_SUCCESS;
}
