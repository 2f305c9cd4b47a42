// The suite's parser base: no printing, and a bounded text for a failed choice.
#include "kvpccts/parserbase.h"

#include <cstring>

namespace kvpccts {

namespace parserbase {

// Appends text to the zero-terminated buffer `into` of `room` bytes, cutting what does
// not fit.
void AppendCut(char* into, size_t room, const char* text) {
  const size_t used = std::strlen(into);
  if (used + 1 >= room || text == nullptr) return;
  size_t take = std::strlen(text);
  if (take > room - 1 - used) take = room - 1 - used;
  std::memcpy(into + used, text, take);
  into[used + take] = '\0';
}

}  // namespace parserbase

int ParserBase::printMessageV(FILE*, const char*, va_list) { return 0; }

void ParserBase::FAIL(int k, ...) {
  if (k < 1 || k > kMaxLookahead) panic("FAIL: lookahead out of range");
  // The runtime's destructor releases the buffer with delete[].
  if (zzFAILtext == nullptr) zzFAILtext = new char[kFailTextSize];
  zzFAILtext[0] = '\0';

  va_list arguments;
  va_start(arguments, k);
  SetWordType* sets[kMaxLookahead];
  for (int i = 0; i < k; ++i) sets[i] = va_arg(arguments, SetWordType*);
  SetWordType** miss_set = va_arg(arguments, SetWordType**);
  ANTLRChar** miss_text = va_arg(arguments, ANTLRChar**);
  _ANTLRTokenPtr* bad_token = va_arg(arguments, _ANTLRTokenPtr*);
  ANTLRChar** bad_text = va_arg(arguments, ANTLRChar**);
  int* error_k = va_arg(arguments, int*);
  va_end(arguments);

  // The first lookahead token outside its set is the offending one.
  int offending = 0;
  for (int i = 1; i <= k; ++i) {
    if (i > 1) parserbase::AppendCut(zzFAILtext, kFailTextSize, " ");
    parserbase::AppendCut(zzFAILtext, kFailTextSize, LT(i)->getText());
    if (!set_el(LA(i), sets[i - 1])) {
      offending = i;
      break;
    }
  }
  if (offending == 0) {
    // Each token fits its own position, but no alternative has them all together.
    *miss_set = nullptr;
    *miss_text = LT(1)->getText();
    *bad_token = LT(1);
    *bad_text = (*bad_token)->getText();
    *error_k = k;
    return;
  }
  *miss_set = sets[offending - 1];
  *miss_text = zzFAILtext;
  *bad_token = LT(offending);
  *bad_text = (*bad_token)->getText();
  *error_k = offending == 1 ? 1 : k;
}

}  // namespace kvpccts
