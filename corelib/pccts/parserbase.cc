// The suite's parser base: no printing, a bounded text for a failed choice, and the
// stack a parse may use.
#include "kvpccts/parserbase.h"

#include <pthread.h>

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

// The calling thread's stack: its lowest address and its size; zeros when the thread
// cannot tell.
struct StackExtent {
  uintptr_t bottom = 0;
  uintptr_t size = 0;
};

StackExtent ThreadStack() {
  thread_local const StackExtent extent = [] {
    StackExtent found;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
      found.bottom = reinterpret_cast<uintptr_t>(address);
      found.size = size;
    }
    pthread_attr_destroy(&attributes);
    return found;
  }();
  return extent;
}

}  // namespace parserbase

void ParserBase::MarkStack() {
  const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t limit = top > kMaxParseStack ? top - kMaxParseStack : 0;
  const parserbase::StackExtent stack = parserbase::ThreadStack();
  if (stack.bottom != 0) {
    // A small stack (a thread made with one) keeps an eighth of itself free.
    const uintptr_t reserve = stack.size / 8 < kStackReserve ? stack.size / 8 : kStackReserve;
    if (limit < stack.bottom + reserve) limit = stack.bottom + reserve;
  }
  stack_limit_ = limit;
}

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
