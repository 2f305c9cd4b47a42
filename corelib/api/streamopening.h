// One opening call of a stream, from its stream rule to the stream's entry in the
// context's table, shared by the stream calls of the interface and of the SQL statements.
// The state found before the rule is kept so that every failure leaves the connection as
// it was.
#ifndef KORVANE_API_STREAMOPENING_H
#define KORVANE_API_STREAMOPENING_H

#include "korvane.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "kvobjects/statement.h"
#include "kvobjects/streams.h"
#include "staterules.h"

// REQUIRES: ctx is not null. A null out handle is NULLPOINTER before the rule.
class KvStreamOpening {
 public:
  KvStreamOpening(KvContext* ctx, KvStream* out, const char* function)
      : ctx_(ctx), state_(ctx->State()), saved_(ctx->SavedStreamState()) {
    if (out == nullptr) {
      status_ = KvSetError(STS_KORVANE_NULLPOINTER);
      return;
    }
    *out = 0;
    out_ = out;
    KvStateGuard rule(ctx, KvStateRule::kStreamOpen, function);
    status_ = rule.status();
  }

  bool ok() const { return KV_STS_SUCCESS(status_); }
  // A refused rule changed nothing; its failure still goes through the error exit.
  KvStatus Refused() const { return KvCtxErrorExit(ctx_, status_); }

  // Writes back the state found, then hands the failure to the error exit.
  KvStatus Fail(KvStatus status) {
    ctx_->SetState(state_);
    ctx_->SetSavedStreamState(saved_);
    return KvCtxErrorExit(ctx_, status);
  }

  // Opens a row stream over the record's objects or rows and enters it in the table.
  KvStatus AttachRows(KvStatement* record) {
    int32_t handle = 0;
    const KvStatus st = KvStreamAttachRows(ctx_, record, &handle);
    if (!KV_STS_SUCCESS(st)) return Fail(st);
    *out_ = handle;
    return STS_KORVANE_SUCCESS;
  }

  // Opens the stream through `open` and enters it in the table; the stream is deleted
  // when either fails.
  template <typename Stream, typename Open>
  KvStatus Run(Stream* stream, Open open) {
    if (stream == nullptr) return Fail(KvSetError(STS_KORVANE_MEMORYFAULT));
    KvStatus st = open(stream);
    if (KV_STS_SUCCESS(st)) {
      int32_t handle = 0;
      st = KvStreamEnter(ctx_, stream, &handle);
      if (KV_STS_SUCCESS(st)) {
        *out_ = handle;
        return STS_KORVANE_SUCCESS;
      }
      stream->Close();
    }
    delete stream;
    return Fail(st);
  }

 private:
  KvContext* ctx_;
  KvConnectionState state_;
  KvConnectionState saved_;
  KvStream* out_ = nullptr;
  KvStatus status_ = STS_KORVANE_SUCCESS;
};

#endif  // KORVANE_API_STREAMOPENING_H
