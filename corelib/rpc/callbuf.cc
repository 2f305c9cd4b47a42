// Call buffer: request and reply marshalling for both ends, and byte reversal.
#include "kvrpc/callbuf.h"

#include <cstring>

namespace {

// Marshals a remote call into one flat buffer and back. The client goes through rpc_buffer_init,
// rpc_write_request and rpc_read_reply, the server through rpc_buffer_attach, rpc_read_request and
// then rpc_write_reply or rpc_finish_reply. The buffer holds header, optional name, descriptors,
// in blocks, trailer, in-out blocks, reply header and out blocks, in that order. The record's
// state and the state word in the trailer together decide which step may come next. Each side
// writes in its own byte order, and the reader recognises a reversed id word and turns the control
// words in place.
constexpr uint32_t kNameMax = RPC_BUF_NAME_SIZE - 1;
// Fixed room the writer always needs: header, trailer and reply header plus
// the guard's 8 bytes.
constexpr uint64_t kFixedRoom = 72;
// Bytes ahead of a block's data: its 64-bit length.
constexpr uint32_t kBlockHeader = 8;

// The load and store helpers go through memcpy, so an offset needs no alignment, and they use the
// machine's own byte order. Reversal is a separate step of the caller.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

uint32_t Rev32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Rev64(uint64_t v) { return __builtin_bswap64(v); }
uint16_t Rev16(uint16_t v) { return __builtin_bswap16(v); }

void Reverse32At(uint8_t* p) { Store32(p, Rev32(Load32(p))); }

// Rounds up to a multiple of 8: 5 gives 12 & ~7 = 8, while 8 and 0 stay as they are. A value
// within 7 of the 64-bit maximum wraps to 0, so a length taken from a buffer has to be bounded
// before it comes here.
uint64_t RoundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }
// Whole space of a block, length word and padding included: 5 bytes take 8 + 8 = 16.
uint64_t BlockRoom(uint64_t length) { return kBlockHeader + RoundUp8(length); }

bool IsByReference(uint32_t mechanism) {
  return mechanism == RPC_MECH_REF || mechanism == RPC_MECH_COUNTED;
}

// Writes one data block at `at`: the 64-bit length, the bytes, zero fill.
// Returns the offset after it.
uint32_t WriteBlock(uint8_t* data, uint32_t at, const void* bytes, uint32_t length) {
  // For 5 bytes at offset 64: the length goes to 64, the data to 72, three zeros to 77, and 80 is
  // returned. The caller has already made sure that the room is there.
  Store64(data + at, length);
  std::memcpy(data + at + kBlockHeader, bytes, length);
  uint32_t room = static_cast<uint32_t>(BlockRoom(length));
  std::memset(data + at + kBlockHeader + length, 0, room - kBlockHeader - length);
  return at + room;
}

// Descriptor offset of argument i.
uint32_t DescriptorOffset(uint32_t function_number, uint32_t i) {
  // Function number 0 means a call by name, which puts the name field between header and
  // descriptors. With i equal to the argument count the result is the first byte after the table,
  // where the in blocks start.
  uint32_t base = RPC_BUF_HEADER_SIZE + (function_number == 0 ? RPC_BUF_NAME_SIZE : 0);
  return base + i * RPC_BUF_DESCRIPTOR_SIZE;
}

// Copies the values of the blocks in [pos, end) back to the records of the
// given direction. Used by the client's reply reader.
KvStatus CopyBlocksOut(const uint8_t* data, uint32_t pos, uint32_t end, bool reversed,
                       const kvs_rpc_arg* args, uint32_t arg_count, uint32_t direction) {
  // Blocks carry no argument index, so they are matched by order alone: both ends must skip the
  // same arguments, namely other directions, values and null pointers. Callers pass pos <= end,
  // and every step keeps it so, or the unsigned end - pos would wrap.
  for (uint32_t i = 0; i < arg_count; ++i) {
    const kvs_rpc_arg& arg = args[i];
    if (arg.direction != direction) continue;
    if (arg.mechanism == RPC_MECH_VALUE) continue;
    if (arg.mechanism == RPC_MECH_DSC) return STS_RPC_BUFNORPCDSCMECH;
    if (!IsByReference(arg.mechanism)) return STS_RPC_BUFINVMECH;
    if (arg.pointer == nullptr) continue;
    if (end - pos < kBlockHeader) return STS_RPC_BUFINVARGFORM;
    uint64_t length = Load64(data + pos);
    if (reversed) length = Rev64(length);
    // The plain length is compared first because BlockRoom wraps for huge values: a length of 2^64
    // - 1 would round to 0 and seem to need just 8 bytes.
    if (length > end - pos - kBlockHeader || BlockRoom(length) > end - pos) {
      return STS_RPC_BUFINVARGFORM;
    }
    // arg.size is the room the caller gave. A shorter block is accepted and leaves the rest of the
    // caller's memory as it was.
    if (length > arg.size) return STS_RPC_BUFOUTARGOVER;
    std::memcpy(arg.pointer, data + pos + kBlockHeader, static_cast<size_t>(length));
    pos += static_cast<uint32_t>(BlockRoom(length));
  }
  // Left-over bytes mean that the two ends disagree about the arguments, so the reply is refused
  // even though the values have been copied by then.
  return pos == end ? STS_SS_NORMAL : STS_RPC_BUFINVRESPFORM;
}

// Precondition shared by the steps on both sides. The minimum size lets them read the first header
// words without a further check.
bool Attached(const kvs_rpc_buffer* record) {
  return record != nullptr && record->data != nullptr && record->size >= RPC_BUF_MIN_SIZE;
}

// Server: checks the three guard words of a request in state 4 and the
// offsets that the reply writers rely on.
KvStatus CheckServerReplyArea(const kvs_rpc_buffer* record) {
  if (!Attached(record) || record->state != RPC_BUF_STATE_READ) return STS_RPC_BUFINVSTATE;
  const uint32_t t = record->trailer_offset;
  const uint32_t l = record->trailer_length;
  // The sums are taken in 64 bits so that large offsets cannot wrap round and pass the comparison.
  const uint64_t reply = uint64_t{t} + l;
  if (t % 8 != 0 || l % 8 != 0 || reply + RPC_BUF_REPLY_HEADER_SIZE > record->reply_end ||
      uint64_t{record->reply_end} + 8 > record->size) {
    return STS_RPC_BUFINVFORMAT;
  }
  const uint8_t* data = record->data;
  // The guards stand behind the in blocks, the in-out blocks and the out blocks. A called function
  // that writes past its argument into one of them is noticed here, before a reply is built on
  // damaged data.
  if (Load32(data + t + 8) != RPC_BUF_GUARD_ID || Load32(data + reply) != RPC_BUF_GUARD_ID ||
      Load32(data + record->reply_end) != RPC_BUF_GUARD_ID) {
    return STS_RPC_BUFGUARDOVER;
  }
  return STS_SS_NORMAL;
}

// Turns the guarded area into a finished reply: the guard words at the trailer and the reply
// header give way to their ids, and a new guard follows the shortened reply. The caller has run
// CheckServerReplyArea, and reply_length, which counts the reply header, must not exceed the
// reserved length, so that the closing guard still fits.
void WriteReplyHeader(kvs_rpc_buffer* record, uint32_t reply_length, KvStatus call_status,
                      KvStatus result, uint32_t function_number) {
  uint8_t* data = record->data;
  const uint32_t t = record->trailer_offset;
  const uint32_t at = t + record->trailer_length;
  Store32(data + at + reply_length, RPC_BUF_GUARD_ID);
  Store32(data + at + reply_length + 4, 0);
  Store32(data + t + 8, RPC_BUF_INOUT_ID);
  Store32(data + at, RPC_BUF_REPLY_ID);
  Store32(data + at + 4, reply_length);
  Store32(data + at + 8, call_status);
  Store32(data + at + 12, result);
  Store32(data + at + 16, function_number);
  Store32(data + at + 20, 0);
  // Set after the reply's other words, so that the buffer does not read as a reply before they are
  // in place.
  Store32(data + t + 16, RPC_BUF_STATE_REPLY);
  record->reply_end = at + reply_length;
  record->state = RPC_BUF_STATE_REPLY;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte reversal

uint32_t kvs_swap_uint32(uint32_t value) { return Rev32(value); }

// Reverses in place and also returns the new value: 1 becomes 0x01000000. Null gives 0, and zero
// needs no work since it reads the same both ways.
int32_t kvs_swap_int32(int32_t* value) {
  if (value == nullptr || *value == 0) return 0;
  *value = static_cast<int32_t>(Rev32(static_cast<uint32_t>(*value)));
  return *value;
}

// The 16-bit counterpart, in place: 1 becomes 256. Null gives 0.
int16_t kvs_swap_int16(int16_t* value) {
  if (value == nullptr || *value == 0) return 0;
  *value = static_cast<int16_t>(Rev16(static_cast<uint16_t>(*value)));
  return *value;
}

// Reverses an array in place, element by element; the order of the elements stays. A null array is
// ignored.
void kvs_swap_int16s(int16_t* values, uint32_t count) {
  if (values == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) kvs_swap_int16(&values[i]);
}

void kvs_swap_uint32s(uint32_t* values, uint32_t count) {
  if (values == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) values[i] = Rev32(values[i]);
}

// The bits are moved through an integer with memcpy, as reading the double through an integer
// pointer would break the aliasing rules. The result is a bit pattern for the other byte order,
// not a number to calculate with here.
double kvs_swap_double(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  bits = Rev64(bits);
  std::memcpy(&value, &bits, 8);
  return value;
}

float kvs_swap_float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  bits = Rev32(bits);
  std::memcpy(&value, &bits, 4);
  return value;
}

// In place, and returns the reversed value as well; null gives 0.
float kvs_swap_float32(float* value) {
  if (value == nullptr) return 0;
  *value = kvs_swap_float(*value);
  return *value;
}

double rpc_swap_double_in_place(double* value) {
  if (value == nullptr) return 0;
  *value = kvs_swap_double(*value);
  return *value;
}

// The two areas must not overlap. Reversing 1 2 3 4 onto itself would give 4 3 3 4, because the
// second half reads bytes that are already overwritten.
void rpc_reverse_bytes(const void* source, void* destination, uint32_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(source);
  uint8_t* to = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i) to[i] = from[count - 1 - i];
}

// ---------------------------------------------------------------------------
// Client side

KvStatus rpc_buffer_init(kvs_rpc_buffer* record, uint8_t* data, uint32_t size) {
  if (record == nullptr || data == nullptr || size < RPC_BUF_MIN_SIZE) {
    return STS_RPC_BUFALLOCERR;
  }
  std::memset(record, 0, sizeof(*record));
  record->data = data;
  record->size = size;
  record->state = RPC_BUF_STATE_EMPTY;
  // A zero first word is what rpc_buffer_state takes for an empty buffer. Without it, old contents
  // could be read as a request or make rpc_write_request refuse.
  Store32(data, 0);
  Store32(data + 4, 0);
  return STS_SS_NORMAL;
}

// Tells the state from the bytes alone and changes nothing. A zero first word is empty; otherwise
// both ids must be recognised and the trailer must lie within size, or the result is invalid.
uint32_t rpc_buffer_state(const uint8_t* data, uint32_t size) {
  if (data == nullptr || size < RPC_BUF_HEADER_SIZE) return RPC_BUF_STATE_INVALID;
  const uint32_t first = Load32(data);
  if (first == 0) return RPC_BUF_STATE_EMPTY;
  bool header_reversed;
  if (first == RPC_BUF_IN_ID) {
    header_reversed = false;
  } else if (first == Rev32(RPC_BUF_IN_ID)) {
    header_reversed = true;
  } else {
    return RPC_BUF_STATE_INVALID;
  }
  uint32_t t = Load32(data + 4);
  if (header_reversed) t = Rev32(t);
  if (uint64_t{t} + RPC_BUF_TRAILER_SIZE > size) return RPC_BUF_STATE_INVALID;
  // The trailer's byte order is judged by its own marker, apart from the header's. A reply is sent
  // from that marker on (rpc_reply_offset), so a client can hold its own header in front of a
  // trailer in the server's order.
  const uint32_t marker = Load32(data + t + 8);
  uint32_t state = Load32(data + t + 16);
  if (marker == Rev32(RPC_BUF_INOUT_ID)) {
    state = Rev32(state);
  } else if (marker != RPC_BUF_INOUT_ID) {
    return RPC_BUF_STATE_INVALID;
  }
  if (state >= RPC_BUF_STATE_REQUEST && state <= RPC_BUF_STATE_DONE) return state;
  return RPC_BUF_STATE_INVALID;
}

KvStatus rpc_write_request(kvs_rpc_buffer* record, const char* function_name,
                           uint32_t function_number, uint32_t arg_count,
                           const kvs_rpc_arg* args) {
  if (!Attached(record) ||
      (record->state != RPC_BUF_STATE_EMPTY && record->state != RPC_BUF_STATE_DONE)) {
    return STS_RPC_BUFINVSTATE;
  }
  // The record and the bytes must both say that the buffer is free, so a request or reply still
  // standing in it is not overwritten.
  const uint32_t own_state = rpc_buffer_state(record->data, record->size);
  if (own_state != RPC_BUF_STATE_EMPTY && own_state != RPC_BUF_STATE_DONE) {
    return STS_RPC_BUFINVSTATE;
  }
  if (arg_count > RPC_MAX_ARGS) return STS_RPC_BUFEXCMAXARGS;
  if (arg_count > 0 && args == nullptr) return STS_RPC_BUFINSUFARGS;
  // A call by number has no name field; number 0 is therefore not usable as a function number.
  const bool named = function_number == 0;
  uint64_t estimate = kFixedRoom + uint64_t{RPC_BUF_DESCRIPTOR_SIZE} * arg_count +
                      (named ? RPC_BUF_NAME_SIZE : 0);
  if (estimate > record->size) return STS_RPC_BUFALLOCERR;

  uint8_t* data = record->data;
  // Clearing the first word makes the buffer read as empty while it is being filled. If a check
  // below fails, the record's state is also unchanged and the caller can try again.
  Store32(data, 0);
  Store32(data + 4, 0);
  Store32(data + 8, function_number);
  Store32(data + 12, arg_count);
  if (named) {
    std::memset(data + RPC_BUF_HEADER_SIZE, 0, RPC_BUF_NAME_SIZE);
    if (function_name != nullptr) {
      // A longer name is cut to kNameMax bytes. The zeros laid down before it supply the
      // terminator, without which rpc_read_request refuses the request. A null name goes out as an
      // empty one.
      std::memcpy(data + RPC_BUF_HEADER_SIZE, function_name, strnlen(function_name, kNameMax));
    }
  }
  // rpc_read_reply copies results through these saved entries, so the memory they point to must
  // live until the reply is read; the args array itself need not.
  for (uint32_t i = 0; i < arg_count; ++i) record->args[i] = args[i];
  record->arg_count = arg_count;

  for (uint32_t i = 0; i < arg_count; ++i) {
    const kvs_rpc_arg& arg = args[i];
    if (arg.direction < RPC_ARG_IN || arg.direction > RPC_ARG_INOUT) return STS_RPC_BUFINVDIR;
    if (arg.mechanism < RPC_MECH_VALUE || arg.mechanism > RPC_MECH_DSC) return STS_RPC_BUFINVMECH;
    if (arg.mechanism == RPC_MECH_DSC) return STS_RPC_BUFNORPCDSCMECH;
    // The descriptor's 32-bit word holds the value itself, the byte size of a reference, or 0 for
    // a null pointer. This is why a value may have at most 4 bytes, and why a reference of size 0
    // is refused: the server would take it for null.
    uint32_t word;
    if (arg.mechanism == RPC_MECH_VALUE) {
      if (arg.direction != RPC_ARG_IN) return STS_RPC_BUFNOVALOUT;
      if (arg.size > 4) return STS_RPC_BUFARGVALTOOBIG;
      word = arg.value;
    } else if (arg.pointer != nullptr) {
      if (arg.size == 0 || arg.size > INT32_MAX) return STS_RPC_BUFINVARGSIZ;
      word = arg.size;
      // Out arguments count too, although the request carries no bytes for them: the server
      // reserves their blocks in a buffer of the same layout. Arguments of 5 and 8 bytes add 16
      // each.
      estimate += BlockRoom(arg.size);
    } else {
      word = 0;
    }
    uint16_t element_size = 0;
    // The element size is passed on just when the next argument is in-out, since that argument
    // brings back the element count by which rpc_write_reply shortens the block. Otherwise it
    // stays 0 and the block keeps its full size.
    if (arg.mechanism == RPC_MECH_COUNTED && arg.direction != RPC_ARG_IN && i + 1 < arg_count &&
        args[i + 1].direction == RPC_ARG_INOUT) {
      element_size = static_cast<uint16_t>(arg.element_size);
    }
    uint8_t* descriptor = data + DescriptorOffset(function_number, i);
    Store16(descriptor, element_size);
    descriptor[2] = static_cast<uint8_t>(arg.direction);
    descriptor[3] = static_cast<uint8_t>(arg.mechanism);
    Store32(descriptor + 4, word);
  }
  // Block rooms are multiples of 8, so this depends on the fixed sizes alone. The readers refuse
  // trailer offsets and lengths that are not multiples of 8.
  if (estimate % 8 != 0) return STS_RPC_BUFNOTLONGALIGN;
  if (estimate > record->size) return STS_RPC_BUFALLOCERR;

  uint32_t pos = DescriptorOffset(function_number, arg_count);
  // The in blocks come before the trailer because they travel one way; what the reply sends back
  // starts inside the trailer.
  for (uint32_t i = 0; i < arg_count; ++i) {
    const kvs_rpc_arg& arg = args[i];
    if (arg.direction == RPC_ARG_IN && IsByReference(arg.mechanism) && arg.pointer != nullptr) {
      pos = WriteBlock(data, pos, arg.pointer, arg.size);
    }
  }
  const uint32_t t = pos;
  Store32(data + 4, t);
  record->trailer_offset = t;

  std::memset(data + t, 0, RPC_BUF_TRAILER_SIZE);
  Store32(data + t + 16, RPC_BUF_STATE_EMPTY);
  pos = t + RPC_BUF_TRAILER_SIZE;
  // The in-out blocks lie between trailer and reply header and count towards the trailer length,
  // so they go in both directions.
  for (uint32_t i = 0; i < arg_count; ++i) {
    const kvs_rpc_arg& arg = args[i];
    if (arg.direction == RPC_ARG_INOUT && IsByReference(arg.mechanism) && arg.pointer != nullptr) {
      pos = WriteBlock(data, pos, arg.pointer, arg.size);
    }
  }
  const uint32_t l = pos - t;
  Store32(data + t + 8, RPC_BUF_INOUT_ID);
  Store32(data + t + 12, l);
  record->trailer_length = l;

  // The estimate covered this; a miss here is our own bug.
  if (uint64_t{pos} + RPC_BUF_REPLY_HEADER_SIZE + 8 > record->size) return STS_RPC_BUGCHECK;
  // Lies beyond rpc_request_length and is not part of the request; it prepares the place where the
  // reply will begin.
  std::memset(data + pos, 0, RPC_BUF_REPLY_HEADER_SIZE);
  Store32(data + pos, RPC_BUF_GUARD_ID);

  // The id and the request state are written last, when offsets, lengths and blocks are complete.
  Store32(data, RPC_BUF_IN_ID);
  Store32(data + t + 16, RPC_BUF_STATE_REQUEST);
  record->state = RPC_BUF_STATE_REQUEST;
  return STS_SS_NORMAL;
}

// Takes over a request that was already marshalled elsewhere, in place of rpc_write_request. Its
// words are read in this machine's byte order, without reversal.
KvStatus rpc_copy_request(kvs_rpc_buffer* record, const uint8_t* image, uint32_t length) {
  if (!Attached(record) || image == nullptr ||
      (record->state != RPC_BUF_STATE_EMPTY && record->state != RPC_BUF_STATE_DONE)) {
    return STS_RPC_BUFINVSTATE;
  }
  if (length % 8 != 0) return STS_RPC_BUFNOTLONGALIGN;
  if (length > record->size || length < RPC_BUF_HEADER_SIZE + RPC_BUF_TRAILER_SIZE) {
    return STS_RPC_BUFALLOCERR;
  }
  // memmove, so the image may overlap the record's own data.
  std::memmove(record->data, image, length);
  Store32(record->data, RPC_BUF_IN_ID);
  const uint32_t t = Load32(record->data + 4);
  if (t % 8 != 0 || uint64_t{t} + RPC_BUF_TRAILER_SIZE > length) return STS_RPC_BUFINVFORMAT;
  record->trailer_offset = t;
  record->trailer_length = Load32(record->data + t + 12);
  // The image's arguments are not known here: its reply carries nothing back.
  record->arg_count = Load32(record->data + 12);
  if (record->arg_count > RPC_MAX_ARGS) return STS_RPC_BUFINVFORMAT;
  // Pointers left from an earlier call must not be used when the reply to this image is read.
  std::memset(record->args, 0, sizeof(record->args));
  record->state = RPC_BUF_STATE_REQUEST;
  return STS_SS_NORMAL;
}

// Number of bytes to send: up to the end of the in-out blocks, without the reply header behind
// them. It is 0 unless a request is waiting.
uint32_t rpc_request_length(const kvs_rpc_buffer* record) {
  if (record == nullptr || record->state != RPC_BUF_STATE_REQUEST) return 0;
  return record->trailer_offset + record->trailer_length;
}

// Needs the record that wrote the request: the reply lies over the request in the same buffer, and
// its offsets and counts are compared with those remembered. Any of the three result pointers may
// be null.
KvStatus rpc_read_reply(kvs_rpc_buffer* record, KvStatus* result, KvStatus* call_status,
                        uint32_t* function_number) {
  if (!Attached(record) || record->state != RPC_BUF_STATE_REQUEST ||
      rpc_buffer_state(record->data, record->size) != RPC_BUF_STATE_REPLY) {
    return STS_RPC_BUFINVSTATE;
  }
  uint8_t* data = record->data;
  const uint32_t size = record->size;
  const uint32_t first = Load32(data);
  if (first == Rev32(RPC_BUF_IN_ID)) {
    Store32(data, RPC_BUF_IN_ID);
    Reverse32At(data + 4);
    Reverse32At(data + 8);
    Reverse32At(data + 12);
  } else if (first != RPC_BUF_IN_ID) {
    return STS_RPC_BUFINVINID;
  }
  const uint32_t t = Load32(data + 4);
  // The reply must answer the layout that was sent. A different trailer offset, argument count or
  // trailer length would put the blocks in other places than the saved arguments expect.
  if (t != record->trailer_offset) return STS_RPC_BUFINVRESPFORM;
  if (t % 8 != 0) return STS_RPC_BUFNOTLONGALIGN;
  if (t < RPC_BUF_HEADER_SIZE || uint64_t{t} + RPC_BUF_TRAILER_SIZE > size) {
    return STS_RPC_BUFINVRESPFORM;
  }
  if (Load32(data + 12) != record->arg_count) return STS_RPC_BUFINVRESPFORM;

  // Set from the trailer's marker, this also governs the reply header and the block lengths, which
  // the server wrote in the same order. The argument values are copied as they come, unturned.
  bool reversed = false;
  const uint32_t marker = Load32(data + t + 8);
  if (marker == Rev32(RPC_BUF_INOUT_ID)) {
    reversed = true;
    Store32(data + t + 8, RPC_BUF_INOUT_ID);
    Reverse32At(data + t + 12);
    Reverse32At(data + t + 16);
  } else if (marker != RPC_BUF_INOUT_ID) {
    return STS_RPC_BUFINVINOUTID;
  }
  const uint32_t l = Load32(data + t + 12);
  if (l != record->trailer_length) return STS_RPC_BUFINVRESPFORM;
  if (l % 8 != 0) return STS_RPC_BUFNOTLONGALIGN;
  const uint64_t reply_at = uint64_t{t} + l;
  if (l < RPC_BUF_TRAILER_SIZE || reply_at + RPC_BUF_REPLY_HEADER_SIZE > size) {
    return STS_RPC_BUFINVRESPFORM;
  }
  uint8_t* reply = data + reply_at;
  if (reversed) {
    if (Rev32(Load32(reply)) != RPC_BUF_REPLY_ID) return STS_RPC_BUFINVINID;
    Store32(reply, RPC_BUF_REPLY_ID);
    // Words 1 to 4 are the reply length, call status, result and function number. The id was
    // handled just above.
    for (int word = 1; word <= 4; ++word) Reverse32At(reply + 4 * word);
  }
  const uint32_t r = Load32(reply + 4);
  if (r % 8 != 0) return STS_RPC_BUFNOTLONGALIGN;
  // The reply length counts its header, so r minus the header size is the room of the out blocks.
  // Four bytes more are needed for the guard word behind the reply.
  if (r < RPC_BUF_REPLY_HEADER_SIZE || reply_at + r + 4 > size) return STS_RPC_BUFINVRESPFORM;
  // A reply that claims more than arrived would hand out stale bytes.
  if (record->valid_end != 0 && reply_at + r > record->valid_end) return STS_RPC_BUFINVRESPFORM;

  const KvStatus status = Load32(reply + 8);
  // A failed call has no results: *result becomes 0, no argument is copied, *function_number keeps
  // its old value, and the function still returns success because the reply itself was readable.
  if (status != 0) {
    if (result != nullptr) *result = 0;
    if (call_status != nullptr) *call_status = status;
  } else {
    KvStatus copied = CopyBlocksOut(data, t + RPC_BUF_TRAILER_SIZE, static_cast<uint32_t>(reply_at),
                                    reversed, record->args, record->arg_count, RPC_ARG_INOUT);
    if (!KV_STS_SUCCESS(copied)) return copied;
    copied = CopyBlocksOut(data, static_cast<uint32_t>(reply_at) + RPC_BUF_REPLY_HEADER_SIZE,
                           static_cast<uint32_t>(reply_at + r), reversed, record->args,
                           record->arg_count, RPC_ARG_OUT);
    if (!KV_STS_SUCCESS(copied)) return copied;
    if (result != nullptr) *result = Load32(reply + 12);
    if (call_status != nullptr) *call_status = 0;
    if (function_number != nullptr) *function_number = Load32(reply + 16);
  }
  // Done in both places lets rpc_write_request use the buffer again without a new init.
  Store32(data + t + 16, RPC_BUF_STATE_DONE);
  record->state = RPC_BUF_STATE_DONE;
  return STS_SS_NORMAL;
}

// ---------------------------------------------------------------------------
// Server side

KvStatus rpc_buffer_attach(kvs_rpc_buffer* record, uint8_t* data, uint32_t size) {
  if (record == nullptr || data == nullptr || size < RPC_BUF_MIN_SIZE) {
    return STS_RPC_BUFALLOCERR;
  }
  // Unlike rpc_buffer_init this leaves the data bytes alone, since a request may already be in
  // them.
  std::memset(record, 0, sizeof(*record));
  record->data = data;
  record->size = size;
  record->state = RPC_BUF_STATE_EMPTY;
  return STS_SS_NORMAL;
}

// Marks the bytes empty and forgets the buffer; its memory is not released. The record then needs
// rpc_buffer_init or rpc_buffer_attach before further use.
KvStatus rpc_buffer_reset(kvs_rpc_buffer* record) {
  if (record == nullptr) return STS_RPC_BUFINVSTATE;
  if (record->data != nullptr && record->size >= 8) {
    Store32(record->data, 0);
    Store32(record->data + 4, 0);
  }
  std::memset(record, 0, sizeof(*record));
  return STS_SS_NORMAL;
}

namespace {

// Server: walks the blocks of one direction in [pos, end), checking each
// against its descriptor and pointing the argument at its bytes. Block
// lengths of a reversed request are turned to our order in place, since
// in-out blocks travel back in our order.
KvStatus WalkRequestBlocks(kvs_rpc_buffer* record, uint32_t pos, uint32_t end, uint32_t direction) {
  uint8_t* data = record->data;
  for (uint32_t i = 0; i < record->arg_count; ++i) {
    kvs_rpc_arg& arg = record->args[i];
    if (arg.direction != direction) continue;
    if (arg.mechanism == RPC_MECH_VALUE) {
      if (direction != RPC_ARG_IN) return STS_RPC_BUFNOVALOUT;
      continue;
    }
    if (arg.mechanism == RPC_MECH_DSC) return STS_RPC_BUFNORPCDSCMECH;
    if (!IsByReference(arg.mechanism)) return STS_RPC_BUFINVMECH;
    const uint32_t length = arg.size;
    // Size 0 stands for a null pointer at the client, which wrote no block for it, so pos must not
    // move.
    if (length == 0) {
      arg.pointer = nullptr;
      continue;
    }
    if (end - pos < kBlockHeader) return STS_RPC_BUFINVARGFORM;
    uint64_t block_length = Load64(data + pos);
    if (record->swapped) {
      block_length = Rev64(block_length);
      Store64(data + pos, block_length);
    }
    // The block must have exactly the size its descriptor names. That size has 32 bits, so
    // BlockRoom cannot wrap here.
    if (block_length != length || BlockRoom(length) > end - pos) return STS_RPC_BUFINVARGFORM;
    // No copy is made: the called function works directly on the buffer, and for in-out arguments
    // its changes are thereby already in the reply. The pointer is good as long as the buffer
    // holds this call.
    arg.pointer = data + pos + kBlockHeader;
    pos += static_cast<uint32_t>(BlockRoom(length));
  }
  return pos == end ? STS_SS_NORMAL : STS_RPC_BUFINVCALLFORM;
}

// Server: reserves the out blocks after the reply header.
KvStatus ReserveOutBlocks(kvs_rpc_buffer* record, uint32_t* out_end) {
  uint8_t* data = record->data;
  uint32_t pos = record->trailer_offset + record->trailer_length + RPC_BUF_REPLY_HEADER_SIZE;
  for (uint32_t i = 0; i < record->arg_count; ++i) {
    kvs_rpc_arg& arg = record->args[i];
    if (arg.direction != RPC_ARG_OUT) continue;
    if (arg.mechanism == RPC_MECH_VALUE) return STS_RPC_BUFNOVALOUT;
    if (arg.mechanism == RPC_MECH_DSC) return STS_RPC_BUFNORPCDSCMECH;
    if (!IsByReference(arg.mechanism)) return STS_RPC_BUFINVMECH;
    if (arg.size == 0) {
      arg.pointer = nullptr;
      continue;
    }
    // The block and the guard record after the area must fit.
    if (uint64_t{pos} + BlockRoom(arg.size) + 8 > record->size) return STS_RPC_BUFALLOCERR;
    // rpc_write_reply reads this length back to find how much was reserved, and so where the next
    // block begins.
    Store64(data + pos, arg.size);
    // Cleared, padding included, so that an argument the function does not fill returns zeros and
    // not old buffer contents.
    std::memset(data + pos + kBlockHeader, 0, static_cast<size_t>(RoundUp8(arg.size)));
    arg.pointer = data + pos + kBlockHeader;
    pos += static_cast<uint32_t>(BlockRoom(arg.size));
  }
  *out_end = pos;
  return STS_SS_NORMAL;
}

}  // namespace

// Checks a request, points the arguments into the buffer and lays out the reply area with its
// guards. A record whose last reply is written may be used again without a reset.
KvStatus rpc_read_request(kvs_rpc_buffer* record) {
  if (!Attached(record) ||
      (record->state != RPC_BUF_STATE_EMPTY && record->state != RPC_BUF_STATE_REPLY) ||
      rpc_buffer_state(record->data, record->size) != RPC_BUF_STATE_REQUEST) {
    return STS_RPC_BUFINVSTATE;
  }
  uint8_t* data = record->data;
  const uint32_t size = record->size;
  const uint32_t first = Load32(data);
  if (first == Rev32(RPC_BUF_IN_ID)) {
    // Kept in the record because the argument values stay in the client's order; just the control
    // words and block lengths are turned.
    record->swapped = 1;
    Store32(data, RPC_BUF_IN_ID);
    Reverse32At(data + 4);
    Reverse32At(data + 8);
    Reverse32At(data + 12);
  } else if (first == RPC_BUF_IN_ID) {
    record->swapped = 0;
  } else {
    return STS_RPC_BUFINVINID;
  }
  const uint32_t t = Load32(data + 4);
  if (t % 8 != 0) return STS_RPC_BUFNOTLONGALIGN;
  if (t < RPC_BUF_HEADER_SIZE || uint64_t{t} + RPC_BUF_TRAILER_SIZE > size) {
    return STS_RPC_BUFINVCALLFORM;
  }
  const uint32_t expected_marker = record->swapped ? Rev32(RPC_BUF_INOUT_ID) : RPC_BUF_INOUT_ID;
  if (Load32(data + t + 8) != expected_marker) return STS_RPC_BUFINVINOUTID;
  if (record->swapped) {
    Store32(data + t + 8, RPC_BUF_INOUT_ID);
    Reverse32At(data + t + 12);
    Reverse32At(data + t + 16);
  }
  if (Load32(data + t + 16) != RPC_BUF_STATE_REQUEST) return STS_RPC_BUFINVSTATE;
  const uint32_t l = Load32(data + t + 12);
  if (l % 8 != 0) return STS_RPC_BUFNOTLONGALIGN;
  const uint64_t reply_at = uint64_t{t} + l;
  if (l < RPC_BUF_TRAILER_SIZE || reply_at > size) return STS_RPC_BUFINVCALLFORM;
  // Even a reply without out arguments needs its header and the 8 bytes of the closing guard.
  if (reply_at + RPC_BUF_REPLY_HEADER_SIZE + 8 > size) return STS_RPC_BUFALLOCERR;

  record->trailer_offset = t;
  record->trailer_length = l;
  record->function_number = Load32(data + 8);
  record->arg_count = Load32(data + 12);
  // The count is limited first, so the descriptor offset is computed from a small number and
  // cannot wrap. The table must then end at or before the trailer.
  if (record->arg_count > RPC_MAX_ARGS ||
      DescriptorOffset(record->function_number, record->arg_count) > t) {
    return STS_RPC_BUFINVCALLFORM;
  }
  Store32(data + reply_at, RPC_BUF_GUARD_ID);
  Store32(data + reply_at + 4, 0);

  std::memset(record->function_name, 0, sizeof(record->function_name));
  if (record->function_number == 0) {
    const char* name = reinterpret_cast<const char*>(data + RPC_BUF_HEADER_SIZE);
    // No zero within the field means the name has no end, and the request is refused.
    const size_t length = strnlen(name, RPC_BUF_NAME_SIZE);
    if (length == RPC_BUF_NAME_SIZE) return STS_RPC_BUFINVCALLFORM;
    std::memcpy(record->function_name, name, length);
  }

  for (uint32_t i = 0; i < record->arg_count; ++i) {
    uint8_t* descriptor = data + DescriptorOffset(record->function_number, i);
    // The 16-bit element size and the 32-bit word are turned; direction and mechanism are single
    // bytes and read the same in either order.
    if (record->swapped) {
      Store16(descriptor, Rev16(Load16(descriptor)));
      Reverse32At(descriptor + 4);
    }
    kvs_rpc_arg& arg = record->args[i];
    arg.direction = descriptor[2];
    arg.mechanism = descriptor[3];
    arg.element_size = static_cast<uint32_t>(static_cast<int16_t>(Load16(descriptor)));
    arg.value = Load32(descriptor + 4);
    // For a reference the descriptor word is the byte size; for a value it is the value, whose
    // size is then 4.
    arg.size = arg.mechanism == RPC_MECH_VALUE ? 4 : arg.value;
    arg.pointer = nullptr;
    if (arg.direction < RPC_ARG_IN || arg.direction > RPC_ARG_INOUT) return STS_RPC_BUFINVDIR;
  }
  KvStatus status = WalkRequestBlocks(record, DescriptorOffset(record->function_number,
                                                               record->arg_count),
                                      t, RPC_ARG_IN);
  if (!KV_STS_SUCCESS(status)) return status;
  status = WalkRequestBlocks(record, t + RPC_BUF_TRAILER_SIZE, static_cast<uint32_t>(reply_at),
                             RPC_ARG_INOUT);
  if (!KV_STS_SUCCESS(status)) return status;
  uint32_t out_end = 0;
  status = ReserveOutBlocks(record, &out_end);
  if (!KV_STS_SUCCESS(status)) return status;

  // Reply length with every out block at full size; rpc_write_reply may shorten it.
  const uint32_t r = out_end - static_cast<uint32_t>(reply_at);
  Store32(data + reply_at + 4, r);
  Store32(data + out_end, RPC_BUF_GUARD_ID);
  Store32(data + out_end + 4, 0);
  // The marker gives way to a guard while the function runs. Until WriteReplyHeader puts it back,
  // rpc_buffer_state finds no valid state in these bytes.
  Store32(data + t + 8, RPC_BUF_GUARD_ID);
  Store32(data + t + 16, RPC_BUF_STATE_READ);
  record->reply_end = out_end;
  record->state = RPC_BUF_STATE_READ;
  return STS_SS_NORMAL;
}

// Closes a successful call. Counted out blocks shrink to the elements actually returned, and the
// blocks after them move up so that the reply has no gaps.
KvStatus rpc_write_reply(kvs_rpc_buffer* record, KvStatus result, uint32_t function_number) {
  KvStatus status = CheckServerReplyArea(record);
  if (!KV_STS_SUCCESS(status)) return status;
  uint8_t* data = record->data;
  const uint32_t reply_at = record->trailer_offset + record->trailer_length;
  // src follows the blocks as reserved, dst as they will be sent. A block never grows, so dst
  // stays at or below src and unread blocks are not overwritten.
  uint32_t src = reply_at + RPC_BUF_REPLY_HEADER_SIZE;
  uint32_t dst = src;
  for (uint32_t i = 0; i < record->arg_count; ++i) {
    kvs_rpc_arg& arg = record->args[i];
    // These are the arguments for which ReserveOutBlocks made no block, so src must not advance
    // for them.
    if (arg.direction != RPC_ARG_OUT || arg.pointer == nullptr || arg.size == 0) continue;
    // The block must still be where it was reserved and fit the out area.
    if (static_cast<uint8_t*>(arg.pointer) != data + src + kBlockHeader) return STS_RPC_BUFINVFORMAT;
    const uint64_t reserved_length = Load64(data + src);
    if (reserved_length > record->reply_end - src ||
        BlockRoom(reserved_length) > record->reply_end - src) {
      return STS_RPC_BUFINVFORMAT;
    }
    const uint32_t reserved = static_cast<uint32_t>(reserved_length);
    uint64_t length = reserved;
    if (arg.mechanism == RPC_MECH_COUNTED && arg.element_size != 0 && i + 1 < record->arg_count &&
        record->args[i + 1].pointer != nullptr && record->args[i + 1].size >= 4) {
      // With element size 4, a count of 2 and 20 bytes reserved, the length becomes 8: the block
      // shrinks from 32 to 16 bytes and the next one moves down by 16. The 64-bit product cannot
      // wrap.
      length = uint64_t{arg.element_size} * Load32(static_cast<uint8_t*>(record->args[i + 1].pointer));
      if (length > reserved) return STS_RPC_BUFOUTARGOVER;
      Store32(data + DescriptorOffset(record->function_number, i) + 4,
              static_cast<uint32_t>(length));
    }
    const uint32_t new_length = static_cast<uint32_t>(length);
    // Old and new place may overlap, hence memmove. The zero fill has to come after it, since the
    // padding can fall on bytes still to be moved.
    std::memmove(data + dst + kBlockHeader, data + src + kBlockHeader, new_length);
    Store64(data + dst, new_length);
    const uint32_t room = static_cast<uint32_t>(BlockRoom(new_length));
    std::memset(data + dst + kBlockHeader + new_length, 0, room - kBlockHeader - new_length);
    arg.size = new_length;
    arg.pointer = data + dst + kBlockHeader;
    src += static_cast<uint32_t>(BlockRoom(reserved));
    dst += room;
  }
  WriteReplyHeader(record, dst - reply_at, 0, result, function_number);
  return STS_SS_NORMAL;
}

// Ends a call without results. The reply is the header alone, and a nonzero call_status keeps the
// client from looking for argument blocks.
KvStatus rpc_finish_reply(kvs_rpc_buffer* record, KvStatus call_status) {
  KvStatus status = CheckServerReplyArea(record);
  if (!KV_STS_SUCCESS(status)) return status;
  WriteReplyHeader(record, RPC_BUF_REPLY_HEADER_SIZE, call_status, 0, 0);
  return STS_SS_NORMAL;
}

// Where the bytes to send back begin: at the trailer's marker, 8 bytes into the trailer. Header,
// descriptors and in blocks stay behind, as the client still has its own.
uint32_t rpc_reply_offset(const kvs_rpc_buffer* record) {
  return record == nullptr ? 0 : record->trailer_offset + 8;
}

// With the trailer at 64 and the reply ending at 160, the reply is 160 - 72 = 88 bytes from
// rpc_reply_offset on; the closing guard is not counted. It is 0 before a reply is written.
uint32_t rpc_reply_length(const kvs_rpc_buffer* record) {
  if (record == nullptr || record->state != RPC_BUF_STATE_REPLY) return 0;
  return record->reply_end - (record->trailer_offset + 8);
}
