// Call buffer: exact request bytes, client/server round trips in both byte
// orders, argument limits and the readers' defences against bad buffers.
#include "kvrpc/callbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_peer.h"

namespace callbuf_test {

// Multiple of 8, like the block layout. One argument of this size cannot fit, since header, name
// and descriptor need room in the same buffer; WriterChecksArguments uses that.
constexpr uint32_t kSize = 1024;

// Writes each word low byte first, so 56 becomes 38 00 00 00 whatever the host order. The images
// compared against it are therefore those of a little-endian client.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words_le) {
  std::vector<uint8_t> out;
  for (uint32_t w : words_le) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
  out->insert(out->end(), more.begin(), more.end());
}

// Checks nothing, so WriterChecksArguments can pass directions and mechanisms that the writer must
// refuse. `value` stays 0, and an element size is given only for counted arguments.
kvs_rpc_arg Arg(uint32_t direction, uint32_t mechanism, void* pointer, uint32_t size,
                uint32_t element_size = 0) {
  kvs_rpc_arg arg{};
  arg.direction = direction;
  arg.mechanism = mechanism;
  arg.pointer = pointer;
  arg.size = size;
  arg.element_size = element_size;
  return arg;
}

// The number travels inside the descriptor, so `pointer` stays null. A size other than 4 is passed
// only to provoke a refusal.
kvs_rpc_arg Value(uint32_t value, uint32_t size = 4) {
  kvs_rpc_arg arg{};
  arg.direction = RPC_ARG_IN;
  arg.mechanism = RPC_MECH_VALUE;
  arg.value = value;
  arg.size = size;
  return arg;
}

// A client buffer and a server buffer, with the hand-over between them that
// the channel does over the wire.
struct Exchange {
  // Block lengths are 64-bit and sit at multiples of 8 from the start, so the array itself has to
  // be 8-aligned for them to be aligned in memory.
  alignas(8) uint8_t client_data[kSize] = {};
  alignas(8) uint8_t server_data[kSize] = {};
  kvs_rpc_buffer client{};
  kvs_rpc_buffer server{};

  // Both records are tied to arrays inside this object, so an Exchange is used where it was built
  // and not copied.
  Exchange() {
    rpc_buffer_init(&client, client_data, kSize);
    rpc_buffer_attach(&server, server_data, kSize);
  }
  std::vector<uint8_t> Request() const {
    return std::vector<uint8_t>(client_data, client_data + rpc_request_length(&client));
  }
  // Copies only the bytes a request sends. Room for out arguments is not among them, so the server
  // has to lay it out in its own buffer from the descriptors.
  KvStatus ServerRead() {
    std::memcpy(server_data, client_data, rpc_request_length(&client));
    return rpc_read_request(&server);
  }
  // Moves the reply bytes that travel back into the client's buffer.
  void Deliver() {
    // The reply keeps its offset: bytes before `from` do not travel, and the client still has its
    // own request there. `valid_end` tells the client's reader how far arrived bytes reach, so it
    // must be set before rpc_read_reply.
    const uint32_t from = rpc_reply_offset(&server);
    std::memcpy(client_data + from, server_data + from, rpc_reply_length(&server));
    client.valid_end = from + rpc_reply_length(&server);
  }
};

// Copies instead of casting, so `p` may have any alignment. The result is in host order.
uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(CallBufferTest, NamedRequestBytes) {
  Exchange x;
  uint32_t time = 0;
  kvs_rpc_arg args[] = {Arg(RPC_ARG_OUT, RPC_MECH_REF, &time, 4)};
  ASSERT_EQ(rpc_write_request(&x.client, "kvs_time", 0, 1, args), STS_SS_NORMAL);

  // Word two is the offset where the blocks end: 16 header + 32 name + 8 descriptor = 56. Function
  // number 0 means that the name field is present; the last word is the argument count.
  std::vector<uint8_t> expected = Bytes({RPC_BUF_IN_ID, 56, 0, 1});
  std::vector<uint8_t> name(32, 0);
  std::memcpy(name.data(), "kvs_time", 8);
  Append(&expected, name);
  // One descriptor: 16-bit element size 0, direction byte 2 (out), mechanism byte 2 (reference),
  // 32-bit size 4.
  Append(&expected, {0x00, 0x00, 0x02, 0x02, 0x04, 0x00, 0x00, 0x00});
  // Eight zero bytes close the blocks, then comes the 16-byte trailer. Its 24 counts both parts,
  // so the request is 56 + 24 = 80 bytes. The out argument adds no data of its own.
  Append(&expected, Bytes({0, 0, RPC_BUF_INOUT_ID, 24, 3, 0}));
  EXPECT_EQ(x.Request(), expected);
}

// A nonzero function number replaces the name: "ignored" must not appear and the descriptors start
// right after the 16-byte header.
TEST(CallBufferTest, NumberedRequestBytesWithBlocks) {
  Exchange x;
  char text[5] = {'a', 'b', 'c', 'd', 'e'};
  int32_t count = 10;
  uint32_t items[10] = {};
  kvs_rpc_arg args[] = {
      Value(7),
      Arg(RPC_ARG_IN, RPC_MECH_REF, text, 5),
      Arg(RPC_ARG_IN, RPC_MECH_REF, nullptr, 0),
      Arg(RPC_ARG_OUT, RPC_MECH_COUNTED, items, 40, 4),
      Arg(RPC_ARG_INOUT, RPC_MECH_REF, &count, 4),
  };
  ASSERT_EQ(rpc_write_request(&x.client, "ignored", 9, 5, args), STS_SS_NORMAL);

  // 16 header + 40 descriptors, then the 5-byte value in a 16-byte block.
  std::vector<uint8_t> expected = Bytes({RPC_BUF_IN_ID, 72, 9, 5});
  // For a by-value argument the last four descriptor bytes hold the value 7 itself, not a size,
  // and no block follows.
  Append(&expected, {0, 0, 1, 1, 7, 0, 0, 0});
  Append(&expected, {0, 0, 1, 2, 5, 0, 0, 0});
  // A null pointer with size 0 is legal. It keeps its descriptor, so argument positions stay the
  // same, but gets no block.
  Append(&expected, {0, 0, 1, 2, 0, 0, 0, 0});
  Append(&expected, {4, 0, 2, 3, 40, 0, 0, 0});
  Append(&expected, {0, 0, 3, 2, 4, 0, 0, 0});
  // A block is a 64-bit length, here the true 5, followed by the data filled up to a multiple of
  // 8.
  Append(&expected, Bytes({5, 0}));
  Append(&expected, {'a', 'b', 'c', 'd', 'e', 0, 0, 0});
  // 40 = 8 closing zeros + 16 trailer + 16 for the block of `count`, the one in-out argument. The
  // request ends at 72 + 40 = 112.
  Append(&expected, Bytes({0, 0, RPC_BUF_INOUT_ID, 40, 3, 0}));
  Append(&expected, Bytes({4, 0, 10, 0}));
  EXPECT_EQ(x.Request(), expected);
}

// The server half answers a request; the client reads the values back, in
// our byte order and as a server of the other byte order would send them.
class CallBufferRoundTripTest : public ::testing::TestWithParam<bool> {};

// Plays the server by hand between rpc_read_request and rpc_write_reply. `items` offers room for
// 10 elements and is followed by `count`; the 3 that the server leaves there cuts the returned
// block from 40 to 12 bytes.
TEST_P(CallBufferRoundTripTest, ValuesComeBackShrunkToTheReturnedCount) {
  const bool foreign = GetParam();
  Exchange x;
  char in_text[6] = "hello";
  uint8_t inout[3] = {1, 2, 3};
  uint32_t items[10] = {};
  int32_t count = 10;
  uint8_t fixed_out[4] = {};
  kvs_rpc_arg args[] = {
      Value(0xABCD),
      Arg(RPC_ARG_IN, RPC_MECH_COUNTED, in_text, 6, 1),
      Arg(RPC_ARG_INOUT, RPC_MECH_REF, inout, 3),
      Arg(RPC_ARG_OUT, RPC_MECH_COUNTED, items, 40, 4),
      Arg(RPC_ARG_INOUT, RPC_MECH_REF, &count, 4),
      Arg(RPC_ARG_OUT, RPC_MECH_REF, fixed_out, 4),
  };
  ASSERT_EQ(rpc_write_request(&x.client, "kvs_op", 0, 6, args), STS_SS_NORMAL);
  ASSERT_EQ(x.ServerRead(), STS_SS_NORMAL);

  kvs_rpc_buffer& s = x.server;
  EXPECT_STREQ(s.function_name, "kvs_op");
  ASSERT_EQ(s.arg_count, 6u);
  EXPECT_EQ(s.args[0].value, 0xABCDu);
  EXPECT_STREQ(static_cast<char*>(s.args[1].pointer), "hello");
  EXPECT_EQ(s.args[3].size, 40u);
  EXPECT_EQ(s.args[3].element_size, 4u);
  EXPECT_EQ(Load32(s.args[4].pointer), 10u);

  // The server's argument pointers lead into its own buffer, so an operation fills its results in
  // place and the reply writer only has to close them up.
  static_cast<uint8_t*>(s.args[2].pointer)[0] = 9;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t item = 100 + i;
    std::memcpy(static_cast<uint8_t*>(s.args[3].pointer) + 4 * i, &item, 4);
  }
  const uint32_t returned = 3;
  std::memcpy(s.args[4].pointer, &returned, 4);
  std::memcpy(s.args[5].pointer, "WXYZ", 4);
  // The four bytes of the result all differ, so a missed reversal in the foreign run would show.
  // 77 is the function number the client may use from now on.
  ASSERT_EQ(rpc_write_reply(&s, 0x09F48040, 77), STS_SS_NORMAL);
  // A counted out block carries only the 3 elements the server filled.
  EXPECT_EQ(s.args[3].size, 12u);
  // Has to come after rpc_write_reply, which still works on the buffer in our order, and before
  // Deliver copies the bytes. Argument data is expected unchanged: the checks on `count` and
  // `items` are the same in both runs.
  if (foreign) kvrpc::testing::ReverseReplyByteOrder(&s);
  x.Deliver();

  // `call_status` starts at 5, so the 0 expected below must have been written by the reader.
  KvStatus result = 0, call_status = 5;
  uint32_t number = 0;
  ASSERT_EQ(rpc_read_reply(&x.client, &result, &call_status, &number), STS_SS_NORMAL);
  EXPECT_EQ(result, 0x09F48040u);
  EXPECT_EQ(call_status, 0u);
  EXPECT_EQ(number, 77u);
  EXPECT_EQ(inout[0], 9);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(items[0], 100u);
  EXPECT_EQ(items[2], 102u);
  // Only the 12 returned bytes are copied; the rest of the caller's array keeps its old contents.
  EXPECT_EQ(items[3], 0u);
  EXPECT_EQ(std::memcmp(fixed_out, "WXYZ", 4), 0);
  // Reading the reply is what frees the buffer. Before that a new request gets
  // STS_RPC_BUFINVSTATE, as ThirtyOneArgumentsAndNoMore shows.
  EXPECT_EQ(x.client.state, static_cast<uint32_t>(RPC_BUF_STATE_DONE));

  // The buffer serves the next request.
  EXPECT_EQ(rpc_write_request(&x.client, nullptr, 77, 0, nullptr), STS_SS_NORMAL);
}

// Bool() runs the test with false, our byte order, and with true, the other one.
INSTANTIATE_TEST_SUITE_P(ByteOrder, CallBufferRoundTripTest, ::testing::Bool());

TEST(CallBufferTest, ServerReadsARequestOfTheOtherByteOrder) {
  Exchange x;
  uint8_t data[5] = {1, 2, 3, 4, 5};
  int32_t inout = 0x01020304;
  uint32_t out = 0;
  kvs_rpc_arg args[] = {Value(0x11223344), Arg(RPC_ARG_IN, RPC_MECH_REF, data, 5),
                        Arg(RPC_ARG_INOUT, RPC_MECH_REF, &inout, 4),
                        Arg(RPC_ARG_OUT, RPC_MECH_REF, &out, 4)};
  ASSERT_EQ(rpc_write_request(&x.client, "f", 0, 4, args), STS_SS_NORMAL);
  std::vector<uint8_t> image = x.Request();
  // Reverse what a writer of the other byte order writes in its own order.
  auto reverse32 = [&image](size_t at) {
    std::reverse(image.begin() + at, image.begin() + at + 4);
  };
  auto reverse64 = [&image](size_t at) {
    std::reverse(image.begin() + at, image.begin() + at + 8);
  };
  // Must be read before the loop below reverses the word at offset 4. Here t = 48 + 4 * 8 + 16 =
  // 96: header and name, four descriptors, one in block.
  const uint32_t t = Load32(&image[4]);
  for (size_t at : {0, 4, 8, 12}) reverse32(at);
  for (uint32_t i = 0; i < 4; ++i) {
    // Descriptors start at 48, after header and name. Only the 16-bit element size and the 32-bit
    // size or value have a byte order; the direction and mechanism bytes between them do not.
    const size_t d = 48 + 8 * i;
    std::reverse(image.begin() + d, image.begin() + d + 2);
    reverse32(d + 4);
  }
  reverse64(80);  // the in block after the descriptors
  // The closing zeros at t and the last trailer word are zero and read the same either way, so
  // they need no reversal.
  for (size_t at : {t + 8, t + 12, t + 16}) reverse32(at);
  reverse64(t + 24);  // the in-out block
  std::memcpy(x.server_data, image.data(), image.size());

  ASSERT_EQ(rpc_read_request(&x.server), STS_SS_NORMAL);
  EXPECT_EQ(x.server.swapped, 1u);
  // By-value arguments are part of the descriptor, so the reader converts them. The five data
  // bytes checked below are left as they came.
  EXPECT_EQ(x.server.args[0].value, 0x11223344u);
  EXPECT_EQ(x.server.args[1].size, 5u);
  EXPECT_EQ(std::memcmp(x.server.args[1].pointer, data, 5), 0);
  EXPECT_EQ(x.server.args[3].size, 4u);
  ASSERT_EQ(rpc_write_reply(&x.server, 1, 3), STS_SS_NORMAL);
}

TEST(CallBufferTest, CallStatusReplyLeavesResultZeroAndNumberAlone) {
  Exchange x;
  uint32_t out = 0;
  kvs_rpc_arg args[] = {Arg(RPC_ARG_OUT, RPC_MECH_REF, &out, 4)};
  ASSERT_EQ(rpc_write_request(&x.client, "kvs_unknown", 0, 1, args), STS_SS_NORMAL);
  ASSERT_EQ(x.ServerRead(), STS_SS_NORMAL);
  // A call that never reached its function is answered by rpc_finish_reply with a call status,
  // apart from the result an operation returns.
  const KvStatus not_found = KV_STS_WITH_SEV(STS_RPC_FUNCNOTFOUND, KV_SEV_ERROR);
  ASSERT_EQ(rpc_finish_reply(&x.server, not_found), STS_SS_NORMAL);
  x.Deliver();
  // Starting values that differ from the outcome: 99 must be cleared to 0, while 1234 must
  // survive, so a failed call does not overwrite a number the caller already holds.
  KvStatus result = 99, call_status = 0;
  uint32_t number = 1234;
  ASSERT_EQ(rpc_read_reply(&x.client, &result, &call_status, &number), STS_SS_NORMAL);
  EXPECT_EQ(call_status, not_found);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(number, 1234u);
}

// A refused write must leave the buffer EMPTY, so the caller can correct the arguments and write
// again without resetting it.
TEST(CallBufferTest, WriterChecksArguments) {
  uint8_t byte = 0;
  struct Case {
    const char* what;
    kvs_rpc_arg arg;
    KvStatus expected;
  };
  const Case cases[] = {
      {"by value out", [] { kvs_rpc_arg a = Value(1); a.direction = RPC_ARG_OUT; return a; }(),
       STS_RPC_BUFNOVALOUT},
      {"by value of 5 bytes", Value(1, 5), STS_RPC_BUFARGVALTOOBIG},
      {"direction 0", Arg(0, RPC_MECH_REF, &byte, 1), STS_RPC_BUFINVDIR},
      {"direction 4", Arg(4, RPC_MECH_REF, &byte, 1), STS_RPC_BUFINVDIR},
      {"mechanism 5", Arg(RPC_ARG_IN, 5, &byte, 1), STS_RPC_BUFINVMECH},
      {"descriptor mechanism", Arg(RPC_ARG_IN, RPC_MECH_DSC, &byte, 1), STS_RPC_BUFNORPCDSCMECH},
      {"size 0 with memory", Arg(RPC_ARG_OUT, RPC_MECH_REF, &byte, 0), STS_RPC_BUFINVARGSIZ},
      {"larger than the buffer", Arg(RPC_ARG_OUT, RPC_MECH_REF, &byte, kSize), STS_RPC_BUFALLOCERR},
  };
  for (const Case& c : cases) {
    Exchange x;
    EXPECT_EQ(rpc_write_request(&x.client, "f", 0, 1, &c.arg), c.expected) << c.what;
    EXPECT_EQ(x.client.state, static_cast<uint32_t>(RPC_BUF_STATE_EMPTY)) << c.what;
  }
}

TEST(CallBufferTest, ThirtyOneArgumentsAndNoMore) {
  // 32 descriptors would need only 16 + 32 + 256 = 304 of the 1024 bytes, so the refusal comes
  // from the argument limit and not from lack of room.
  std::vector<kvs_rpc_arg> args(32, Value(1));
  Exchange x;
  EXPECT_EQ(rpc_write_request(&x.client, "f", 0, 32, args.data()), STS_RPC_BUFEXCMAXARGS);
  ASSERT_EQ(rpc_write_request(&x.client, "f", 0, 31, args.data()), STS_SS_NORMAL);
  ASSERT_EQ(x.ServerRead(), STS_SS_NORMAL);
  EXPECT_EQ(x.server.arg_count, 31u);
  // A second request before the reply was read is refused.
  EXPECT_EQ(rpc_write_request(&x.client, "f", 0, 1, args.data()), STS_RPC_BUFINVSTATE);
}

TEST(CallBufferTest, ReplyLongerThanTheArgumentIsRefused) {
  Exchange x;
  uint32_t out = 0;
  kvs_rpc_arg args[] = {Arg(RPC_ARG_OUT, RPC_MECH_REF, &out, 4)};
  ASSERT_EQ(rpc_write_request(&x.client, "f", 0, 1, args), STS_SS_NORMAL);
  // A server that reserves and fills more than was asked for.
  x.client_data[48 + 4] = 16;
  // The descriptor starts at 48 and its size at 52, so the server now sees 16 instead of 4 and
  // reserves that much. The client's own argument still says 4.
  ASSERT_EQ(x.ServerRead(), STS_SS_NORMAL);
  std::memset(x.server.args[0].pointer, 0x5A, 16);
  ASSERT_EQ(rpc_write_reply(&x.server, 1, 1), STS_SS_NORMAL);
  x.Deliver();
  KvStatus result = 0, call_status = 0;
  // The reader checks against the caller's argument and refuses before copying, so `out` stays 0.
  EXPECT_EQ(rpc_read_reply(&x.client, &result, &call_status, nullptr), STS_RPC_BUFOUTARGOVER);
  EXPECT_EQ(out, 0u);
}

TEST(CallBufferTest, ServerWritingPastItsRoomIsCaught) {
  for (int overrun : {0, 1}) {
    Exchange x;
    uint32_t out = 0;
    kvs_rpc_arg args[] = {Arg(RPC_ARG_OUT, RPC_MECH_REF, &out, 4)};
    ASSERT_EQ(rpc_write_request(&x.client, "f", 0, 1, args), STS_SS_NORMAL);
    ASSERT_EQ(x.ServerRead(), STS_SS_NORMAL);
    // Points at the data; the block's 64-bit length lies in the 8 bytes before it. A 4-byte value
    // is filled up to 8, so a 12-byte write puts 4 bytes into the guard.
    uint8_t* block = static_cast<uint8_t*>(x.server.args[0].pointer);
    if (overrun == 0) {
      // Past the block's fill into the guard after the out area.
      std::memset(block, 0x77, 12);
    } else {
      // A block length that no longer fits the out area.
      const uint64_t length = 4096;
      std::memcpy(block - 8, &length, 8);
    }
    const KvStatus expected = overrun == 0 ? STS_RPC_BUFGUARDOVER : STS_RPC_BUFINVFORMAT;
    EXPECT_EQ(rpc_write_reply(&x.server, 1, 1), expected) << overrun;
  }
}

TEST(CallBufferTest, ReplyClaimingMoreThanArrivedIsRefused) {
  Exchange x;
  uint32_t out = 0;
  kvs_rpc_arg args[] = {Arg(RPC_ARG_OUT, RPC_MECH_REF, &out, 4)};
  ASSERT_EQ(rpc_write_request(&x.client, "f", 0, 1, args), STS_SS_NORMAL);
  ASSERT_EQ(x.ServerRead(), STS_SS_NORMAL);
  ASSERT_EQ(rpc_write_reply(&x.server, 1, 1), STS_SS_NORMAL);
  x.Deliver();
  // Acts as if the last 8 bytes never came, while the lengths inside the reply still count them.
  x.client.valid_end -= 8;
  KvStatus result = 0, call_status = 0;
  EXPECT_EQ(rpc_read_reply(&x.client, &result, &call_status, nullptr), STS_RPC_BUFINVRESPFORM);
}

// Every single-byte corruption of a reply or a request is either read or
// refused with a code; none makes a reader step outside its buffer.
TEST(CallBufferTest, CorruptBuffersAreRefusedWithoutOverrun) {
  Exchange good;
  uint8_t in[3] = {1, 2, 3};
  int32_t count = 2;
  uint32_t items[2] = {};
  kvs_rpc_arg args[] = {Arg(RPC_ARG_IN, RPC_MECH_REF, in, 3),
                        Arg(RPC_ARG_OUT, RPC_MECH_COUNTED, items, 8, 4),
                        Arg(RPC_ARG_INOUT, RPC_MECH_REF, &count, 4)};
  ASSERT_EQ(rpc_write_request(&good.client, "f", 0, 3, args), STS_SS_NORMAL);
  // Copied so that each variant below starts from the same correct image with exactly one byte
  // changed.
  const std::vector<uint8_t> request = good.Request();
  ASSERT_EQ(good.ServerRead(), STS_SS_NORMAL);
  ASSERT_EQ(rpc_write_reply(&good.server, 1, 1), STS_SS_NORMAL);
  const uint32_t from = rpc_reply_offset(&good.server);
  const uint32_t reply_end = from + rpc_reply_length(&good.server);

  int refused = 0;
  for (uint32_t at = 0; at < request.size(); ++at) {
    // Lowest bit, highest bit and all bits: small shifts as well as huge values in length fields.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      alignas(8) uint8_t data[kSize] = {};
      std::memcpy(data, request.data(), request.size());
      data[at] ^= flip;
      kvs_rpc_buffer server{};
      rpc_buffer_attach(&server, data, kSize);
      // No outcome is demanded per position, because a changed name or data byte still makes a
      // well-formed request.
      if (!KV_STS_SUCCESS(rpc_read_request(&server))) ++refused;
    }
  }
  for (uint32_t at = from; at < reply_end; ++at) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      Exchange x;
      // A reader accepts a reply only for an outstanding request, so each variant writes a new
      // one. It uses the same arguments and so has the same layout, and `from` still fits.
      ASSERT_EQ(rpc_write_request(&x.client, "f", 0, 3, args), STS_SS_NORMAL);
      std::memcpy(x.client_data + from, good.server_data + from, reply_end - from);
      x.client_data[at] ^= flip;
      // Set by hand because Deliver works from x.server, which takes no part here.
      x.client.valid_end = reply_end;
      KvStatus result = 0, call_status = 0;
      if (!KV_STS_SUCCESS(rpc_read_reply(&x.client, &result, &call_status, nullptr))) ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(CallBufferTest, BufferStateAndByteReversal) {
  // An all-zero buffer counts as empty, so zeroed memory needs no further preparation to be
  // recognised. An unknown first word makes it invalid.
  alignas(8) uint8_t data[RPC_BUF_MIN_SIZE] = {};
  EXPECT_EQ(rpc_buffer_state(data, sizeof(data)), static_cast<uint32_t>(RPC_BUF_STATE_EMPTY));
  data[0] = 0x42;
  EXPECT_EQ(rpc_buffer_state(data, sizeof(data)), static_cast<uint32_t>(RPC_BUF_STATE_INVALID));
  kvs_rpc_buffer record{};
  // 8 below the minimum is still a multiple of 8, so the size alone causes the refusal.
  EXPECT_EQ(rpc_buffer_init(&record, data, RPC_BUF_MIN_SIZE - 8), STS_RPC_BUFALLOCERR);

  // Compares bytes in memory rather than numbers, so the check holds on a host of either order.
  const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  const uint32_t swapped = kvs_swap_uint32(value);
  uint8_t out[4];
  std::memcpy(out, &swapped, 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));

  int32_t zero = 0;
  // The signed single-value forms take a pointer, and null yields 0 instead of being read.
  EXPECT_EQ(kvs_swap_int32(&zero), 0);
  EXPECT_EQ(kvs_swap_int32(nullptr), 0);
  int16_t half = 0x0102;
  EXPECT_EQ(kvs_swap_int16(&half), 0x0201);
  uint32_t pair[2] = {0x01020304, 0x0A0B0C0D};
  // The second parameter counts elements, not bytes; the array is reversed in place.
  kvs_swap_uint32s(pair, 2);
  EXPECT_EQ(pair[1], 0x0D0C0B0Au);
  // Reversing twice must give the starting value, which avoids stating what the reversed bits mean
  // as a number.
  EXPECT_EQ(kvs_swap_double(kvs_swap_double(2.5)), 2.5);
  float f = 1.25f;
  kvs_swap_float32(&f);
  EXPECT_EQ(kvs_swap_float(f), 1.25f);
}

}  // namespace callbuf_test
