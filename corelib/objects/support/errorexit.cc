// The common error exit of explicit-context calls: which failures end the transaction.
#include <cstring>

#include "kvobjects/errstate.h"

namespace {

constexpr uint32_t kClientFacility = 0x85A;

// Failures after which the server has already given up the transaction, so the client
// must drop its side of it too.
bool EndsTransaction(KvStatus code) {
  return code == STS_KORVANE_DEADLOCKABORT || code == STS_KORVANE_TRANABORTED ||
         code == STS_KORVANE_PSMABORT || code == STS_KORVANE_SCHEMATRANABORTED;
}

// Prefixes the check's own text, cutting the result to what the record holds.
void QuoteCheckText(KvErrorState* state) {
  static constexpr char kPrefix[] = "KORVANE-E-CHECKERRORABORT, transaction aborted: ";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  char composed[KV_ERROR_TEXT_SIZE];
  memcpy(composed, kPrefix, kPrefixLength);
  size_t quoted = strnlen(state->text, sizeof composed - 1 - kPrefixLength);
  memcpy(composed + kPrefixLength, state->text, quoted);
  composed[kPrefixLength + quoted] = '\0';
  memcpy(state->text, composed, kPrefixLength + quoted + 1);
}

// SYSTEMERROR naming the code in hexadecimal, followed by the code's own message where the
// message tables know it, it is a failure and it needs no arguments: a server's reason (a
// full disk, a file it cannot extend) reaches the program and its user, who would otherwise
// see a number.
KvStatus SystemError(KvStatus code) {
  KvSetErrorArgs(STS_KORVANE_SYSTEMERROR, 1, code);
  char own[KV_STS_MSG_SIZE];
  if (KV_STS_SUCCESS(code) || sts_getmsg(nullptr, code, own, nullptr) != STS_SS_NORMAL ||
      std::strchr(own, '%') != nullptr) {
    return STS_KORVANE_SYSTEMERROR;
  }
  return KvAddErrorDetail(STS_KORVANE_SYSTEMERROR, sts_msg(own, code));
}

}  // namespace

KvStatus KvCtxErrorExit(KvErrorExitTarget* target, KvStatus code) {
  if (code == STS_KORVANE_SUCCESS) return code;
  if (code != STS_KORVANE_CONNLOST && target != nullptr) {
    // A transaction the loss ended, a server half that is gone: the loss is what to report.
    const KvStatus lost = target->KnownLinkLoss();
    if (lost == STS_KORVANE_CONNLOST) code = lost;
  }
  if (KV_STS_FACILITY(code) != kClientFacility) return SystemError(code);
  KvErrorState* state = KvErrorStateGet();
  if (state->check_error && code != STS_KORVANE_CHECKERRORABORT) {
    QuoteCheckText(state);
    // The check is answered by this abort; a later failure must not abort again.
    state->check_error = 0;
    code = STS_KORVANE_CHECKERRORABORT;
  } else if (code != STS_KORVANE_CONNLOST && !EndsTransaction(code)) {
    return code;
  }
  // The abort formats messages of its own; the caller must see the failure's text.
  char saved[KV_ERROR_TEXT_SIZE];
  memcpy(saved, state->text, sizeof saved);
  if (target != nullptr && code == STS_KORVANE_CONNLOST) {
    target->ConnectionLost();
  } else if (target != nullptr) {
    target->AbortTransaction();
    target->SetStateConnected();
  }
  state = KvErrorStateGet();
  memcpy(state->text, saved, sizeof saved);
  return code;
}
