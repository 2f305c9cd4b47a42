// The time stream: the database's named versions, one name per Next.
#include "kvobjects/errstate.h"
#include "kvobjects/streams.h"

// Wraps the context's version enumeration. Open starts it on the context it is given and keeps the
// handle, NextVersion has one name written to the caller's buffer and maps the server's codes to
// stream errors, and Close ends it. With state_bound_ at 0, KvStreamEnter and KvStreamClose skip
// their connection state checks.
KvTimeStream::KvTimeStream(KvContext* context) : KvStreamBase(context) {
  // Reading versions needs no transaction, so the stream leaves the connection state alone.
  state_bound_ = 0;
}

KvTimeStream::~KvTimeStream() { Close(); }

const char* KvTimeStream::DisplayName(FILE* file) { return FormatName(file, "<Time Stream 0x%x>"); }

KvStatus KvTimeStream::Open(KvContext* context) {
  if (IsOpen()) return AlreadyOpened();
  context_ = context;
  int32_t handle = -1;
  const KvStatus status = context_->VersionEnumStart(0, &handle);
  if (!KV_STS_SUCCESS(status)) return status;
  handle_ = handle;
  ended_ = 0;
  return STS_KORVANE_SUCCESS;
}

KvStatus KvTimeStream::NextVersion(char* buffer, uint32_t* length) {
  if (ended_) return NotOpened();
  if (buffer == nullptr || length == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  int32_t time = 0;
  const KvStatus status = context_->VersionEnumNext(static_cast<uint32_t>(handle_), buffer, *length, &time);
  if (KV_STS_SUCCESS(status)) return status;
  if (IsCode(status, STS_KVS_KEYTOOBIG)) return KvSetError(STS_KORVANE_NOTENOUGHSPACE);
  if (IsCode(status, STS_KVS_ENDOFSTREAM) || IsCode(status, STS_KORVANE_ENDOFSTREAM)) return EndOfStream();
  return status;
}

// If the enumeration cannot be ended, handle_ and ended_ stay as they are, so the stream remains
// open and Close can be tried again.
KvStatus KvTimeStream::Close() {
  if (ended_) return STS_KORVANE_SUCCESS;
  const KvStatus status = context_->VersionEnumEnd(static_cast<uint32_t>(handle_));
  if (!KV_STS_SUCCESS(status)) return status;
  handle_ = -1;
  ended_ = 1;
  return STS_KORVANE_SUCCESS;
}
