// Connection options: one dispatcher serves the option calls on a context and on a
// connection number, in set and get mode.
#include <cstdarg>

#include "callforms.h"
#include "kvobjects/buffersizes.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"
#include "staterules.h"

namespace {

// Sets and reads numbered options on one connection context. The two exported calls reject a null
// context, open the variable argument list and pass it to a common dispatcher, whose mode decides
// whether the argument is a value to store or a pointer to fill. Some options are tied to the
// connection state, and the setter checks that before it looks at the value. The two buffer sizes
// and the choice between them also determine the context's transfer size, so the order in which
// those options are set matters.
constexpr const char* kSetName = "KvSetConnectionOption";
constexpr const char* kGetName = "KvGetConnectionOption";

constexpr int32_t kOptionPriority = 0;
constexpr int32_t kOptionLockWait = 1;
constexpr int32_t kOptionDataAccessMode = 2;
constexpr int32_t kOptionLookupFlag = 3;
constexpr int32_t kOptionSizeChoice = 4;
constexpr int32_t kOptionSizeB = 5;
constexpr int32_t kOptionSizeA = 6;
constexpr int32_t kOptionSqlSelfAccess = 7;
constexpr int32_t kOptionChosenSize = 8;
constexpr int32_t kOptionCallerValue = 99;
constexpr int32_t kOptionPrefetchValue = 100;

constexpr int32_t kMaxServerPriority = 3;
// What option 8 reports for the two buffer-size choices (fixed).
constexpr int32_t kChoseSizeB = 20;
constexpr int32_t kChoseSizeA = 21;

// Size B (option 5) serves choice 0, size A (option 6) any other choice.
uint32_t& SizeB(KvContext* ctx) { return ctx->first_buffer_size_; }
uint32_t& SizeA(KvContext* ctx) { return ctx->second_buffer_size_; }

void RecomputeTransferSize(KvContext* ctx) {
  ctx->transfer_size_ = kvbuf::TransferSize(ctx->buffer_choice_ == 0 ? SizeB(ctx) : SizeA(ctx));
}

// The size reference must be one of the context's own two fields, because the recomputation reads
// them from the context and not from this argument. Setting the size that is not chosen stores it
// but leaves the transfer size derived from the other one.
KvStatus SetBufferSize(KvContext* ctx, uint32_t& size, int32_t kb) {
  const bool valid =
      kb >= static_cast<int32_t>(kvbuf::kMinBufferKb) && kb <= static_cast<int32_t>(kvbuf::kMaxBufferKb);
  // Kilobytes come in and bytes are stored: an accepted 64 becomes 65536. A refused number leaves
  // the old size in place.
  if (valid) size = static_cast<uint32_t>(kb) * 1024;
  // Recomputed also after a refused size, from the sizes stored.
  RecomputeTransferSize(ctx);
  return valid ? STS_KORVANE_SUCCESS : KvSetErrorArgs(STS_KORVANE_INVALCONNECTOPTION, 1, kb);
}

KvStatus SetOption(KvContext* ctx, KvConnectionOption option, int32_t value) {
  const KvConnectionState state = ctx->State();
  switch (option) {
    case kOptionPriority:
      if (state != INITED) return KvInvalOp(kSetName, state);
      // The state is tested first, so once connected even a valid priority is refused. Before that
      // 0 to 3 pass, and 4 fails with the value and both bounds in the error.
      if (value < 0 || value > kMaxServerPriority) {
        return KvSetErrorArgs(STS_KORVANE_INVALPRIO, 3, value, 0, kMaxServerPriority);
      }
      return ctx->SetPriority(value);
    case kOptionLockWait:
      if (value < -1) return KvSetErrorArgs(STS_KORVANE_INVALWAITTIME, 1, value);
      ctx->SetLockWaitTime(value);
      return STS_KORVANE_SUCCESS;
    case kOptionDataAccessMode:
      if (state != INITED && state != CONNECTED) return KvInvalOp(kSetName, state);
      if (value != kKvModeNormal && value != kKvModeReadOnly && value != kKvModeSchema &&
          value != kKvModeNoChecks) {
        return KvSetErrorArgs(STS_KORVANE_INVALDATAACCESSMODE, 1, value);
      }
      return ctx->SetDataAccessMode(value);
    case kOptionLookupFlag:
      if (value != 0 && value != 1) return KvSetErrorArgs(STS_KORVANE_INVALDATAACCESSMODE, 1, value);
      ctx->SetLookupOption(static_cast<uint32_t>(value));
      return STS_KORVANE_SUCCESS;
    case kOptionSizeChoice:
      if (state != INITED) return KvInvalOp(kSetName, state);
      // Stored unchecked: 0 selects size B and any other number size A. Setting option 5 or 6
      // afterwards replaces the transfer size assigned below with one computed from the chosen
      // size.
      ctx->buffer_choice_ = value;
      // The whole of size A, without the reserve, whatever the choice.
      ctx->transfer_size_ = SizeA(ctx);
      return STS_KORVANE_SUCCESS;
    case kOptionSizeB:
      return SetBufferSize(ctx, SizeB(ctx), value);
    case kOptionSizeA:
      return SetBufferSize(ctx, SizeA(ctx), value);
    case kOptionSqlSelfAccess:
      // The field holds the inverse of the option: 0 stores 1, and any other value stores 0. The
      // getter inverts it again, so a 5 reads back as 1.
      ctx->sql_no_transactions_ = value == 0 ? 1 : 0;
      return STS_KORVANE_SUCCESS;
    case kOptionChosenSize:
      return KvInvalOp(kSetName, state);
    case kOptionCallerValue:
      ctx->option_values_[0] = value;
      return STS_KORVANE_SUCCESS;
    case kOptionPrefetchValue:
      ctx->option_values_[1] = value;
      return STS_KORVANE_SUCCESS;
    default:
      return KvSetErrorArgs(STS_KORVANE_INVALCONNECTOPTION, 1, option);
  }
}

// The result is collected in a local and written only at the end, so a refused option leaves the
// caller's variable untouched.
KvStatus GetOption(KvContext* ctx, KvConnectionOption option, int32_t* out) {
  const KvConnectionState state = ctx->State();
  int32_t value = 0;
  switch (option) {
    case kOptionPriority:
      value = ctx->Priority();
      break;
    case kOptionLockWait:
      value = ctx->LockWaitTime();
      break;
    case kOptionDataAccessMode:
      value = ctx->DataAccessMode();
      break;
    case kOptionLookupFlag:
      value = static_cast<int32_t>(ctx->LookupOption());
      break;
    case kOptionSizeChoice:
      return KvInvalOp(kGetName, state);
    case kOptionSizeB:
      // Reported in bytes, although the setter takes kilobytes: an accepted 64 reads back as
      // 65536.
      value = static_cast<int32_t>(SizeB(ctx));
      break;
    case kOptionSizeA:
      value = static_cast<int32_t>(SizeA(ctx));
      break;
    case kOptionSqlSelfAccess:
      value = ctx->sql_no_transactions_ == 0 ? 1 : 0;
      break;
    case kOptionChosenSize:
      if (state == INITED) return KvInvalOp(kGetName, state);
      // Only the kind of choice comes back, not the number stored: after option 4 was set to 7
      // this gives 21.
      value = ctx->buffer_choice_ != 0 ? kChoseSizeA : kChoseSizeB;
      break;
    case kOptionCallerValue:
      value = ctx->option_values_[0];
      break;
    case kOptionPrefetchValue:
      value = ctx->option_values_[1];
      break;
    default:
      return KvSetErrorArgs(STS_KORVANE_INVALCONNECTOPTION, 1, option);
  }
  // Tested after the switch, so an unknown or refused option reports its own error even when the
  // pointer is null.
  if (out == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *out = value;
  return STS_KORVANE_SUCCESS;
}

}  // namespace

// The mode must match what the caller passed, since it alone picks the type read from the list.
// The caller starts and ends the list, and must not read from it again after this call. The
// context must not be null.
KvStatus KvCtxConnectionOption(KvContext* ctx, KvConnectionOption option, va_list ap, KvOptionMode mode) {
  if (mode == KvOptionMode::kSet) return SetOption(ctx, option, va_arg(ap, int32_t));
  return GetOption(ctx, option, va_arg(ap, int32_t*));
}

extern "C" {

KvStatus KvCtxSetConnectionOption(KvContext* ctx, KvConnectionOption option, ...) {
  // Returning before the list is started means this path needs no va_end.
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  va_list ap;
  va_start(ap, option);
  const KvStatus st = KvCtxConnectionOption(ctx, option, ap, KvOptionMode::kSet);
  va_end(ap);
  return st;
}

// The argument after the option must be a pointer to a 32-bit integer; the compiler cannot check
// it through the ellipsis.
KvStatus KvCtxGetConnectionOption(KvContext* ctx, KvConnectionOption option, ...) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  va_list ap;
  va_start(ap, option);
  const KvStatus st = KvCtxConnectionOption(ctx, option, ap, KvOptionMode::kGet);
  va_end(ap);
  return st;
}

}  // extern "C"
