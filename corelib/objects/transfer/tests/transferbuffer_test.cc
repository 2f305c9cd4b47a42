// Tests of the object transfer buffer against a scripted server: values across part
// boundaries in both byte orders, write sections, bulk reads and the batched exchanges.
#include "kvobjects/transferbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvobjects/buffersizes.h"
#include "kvobjects/valuetype.h"
#include "scripted_peer.h"

namespace transferbuffer_test {

using kvtest::PeerCall;
using kvtest::PeerSettings;
using kvtest::ScriptedPeer;
using Bytes = std::vector<uint8_t>;

// The override answers class lookups without a server: object 5 gets class 0x1005.
// IndexBatchesAreSortedAndSizedByTheBuffer checks the class words of an insertion against the same
// sum, so the two must change together.
class TestBuffer : public KvTransferBuffer {
 protected:
  KvStatus FetchEntryClass(KvOid oid, KvOid* class_oid) override {
    *class_oid = oid + 0x1000;
    return STS_KORVANE_SUCCESS;
  }
};

// Appends a value as a server of the given byte order lays it out.
template <typename T>
void Append(Bytes* out, T value, bool big_endian) {
  // The value is copied in host order and reversed for a big-endian server, which relies on a
  // little-endian host. 0x01020304 becomes 04 03 02 01 natively and 01 02 03 04 when reversed.
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  if (big_endian) std::reverse(raw, raw + sizeof(T));
  out->insert(out->end(), raw, raw + sizeof(T));
}

// A server whose buffers come from `fixture` and whose writes are recorded.
class BufferTest : public ::testing::TestWithParam<bool> {
 protected:
  // Handlers are registered here, before a test calls Connect. The byte order is passed in, so
  // that a derived fixture can fix it instead of taking it from the test parameter.
  explicit BufferTest(bool foreign) : peer_(foreign), settings_(peer_), foreign_(foreign) {
    peer_.Handle("kvs_rpc_get_user_info", [](PeerCall& call) {
      call.SetWord(2, 1);
      return KvStatus{1};
    });
    peer_.Handle("kvs_mob_write_many_start", [](PeerCall& call) {
      call.SetWord(1, 9);
      return KvStatus{1};
    });
    // The three writing operations share one recorder, so a test can open its section by any of
    // the PutStart calls and inspect parts_ in the same way. The bytes are copied during the call,
    // because the buffer is filled again for the next part.
    for (const char* op : {"kvs_mob_update_many", "kvs_mob_create_many", "kvs_ep_write_many"}) {
      peer_.Handle(op, [this](PeerCall& call) {
        parts_.emplace_back(call.Bytes(1), call.Bytes(1) + call.Value(2));
        // Argument 3 marks the end of a section: the tests expect 0 on the parts before the last
        // and 1 on the last.
        last_flags_.push_back(call.Value(3));
        return KvStatus{1};
      });
    }
  }
  BufferTest() : BufferTest(GetParam()) {}
  // Closing happens in the destructor body, while the peer, its settings and the recording vectors
  // that the handlers write to are all still alive. A test may therefore return early or leave a
  // section open.
  ~BufferTest() override {
    if (buffer_.Connected()) buffer_.Close();
  }

  // The part size is set before the buffer is allocated. Sizes in the tests are chosen to put
  // boundaries at known bytes, so changing one means working out the expected parts again.
  void Connect(uint32_t buffer_size) {
    buffer_.SetBufferSize(buffer_size);
    ASSERT_EQ(buffer_.Open("127.0.0.1", "DB", "u", "p", 0, nullptr), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(buffer_.AllocateBuffer(), STS_KORVANE_SUCCESS);
    // Swap must report 1 for the foreign server and 0 for the native one; otherwise both parameter
    // values would exercise the same path.
    ASSERT_EQ(buffer_.Swap(), foreign_ ? 1u : 0u);
  }

  // Serves `object` to single-object reads, part by part.
  void ServeObject(const Bytes& object, KvOid class_oid) {
    // The object is captured by value, so the handler does not depend on the caller's vector.
    // Argument 7 is the offset to read from and argument 8 the wanted length, where 0 asks for as
    // much as the room holds. With 64 bytes of room, a 203-byte object comes as 64, 64, 64 and 11
    // bytes.
    peer_.Handle("kvs_mob_read", [object, class_oid](PeerCall& call) -> KvStatus {
      const uint32_t room = call.Room(4);
      const uint32_t offset = call.Value(7);
      const uint32_t wanted = call.Value(8) != 0 ? call.Value(8) : room;
      // The offset must not exceed the object's size, since the subtraction is unsigned.
      const uint32_t n = std::min({room, wanted, static_cast<uint32_t>(object.size()) - offset});
      std::memcpy(call.Bytes(4), object.data() + offset, n);
      call.SetWord(3, static_cast<int32_t>(class_oid));
      call.SetCount(5, static_cast<int32_t>(n));
      call.SetWord(6, static_cast<int32_t>(object.size()));
      // The full size goes out with each answer, while STS_KVS_OBJTOOBIG says that bytes remain
      // after this one. The answer that reaches the end returns 1.
      return offset + n < object.size() ? STS_KVS_OBJTOOBIG : KvStatus{1};
    });
  }

  // Joining the parts lets a test compare content without regard to where the cuts fell. Nothing
  // clears parts_, so the result covers all sections written so far in the test.
  Bytes Sent() const {
    Bytes all;
    for (const Bytes& part : parts_) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  // Declaration order matters: settings_ is built from peer_, and buffer_ comes after both so that
  // it is destroyed before them.
  ScriptedPeer peer_;
  PeerSettings settings_;
  bool foreign_;
  TestBuffer buffer_;
  // Entry i here and entry i of last_flags_ come from the same call.
  std::vector<Bytes> parts_;
  std::vector<uint32_t> last_flags_;
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, BufferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

TEST_P(BufferTest, WrittenValuesCrossPartsWhole) {
  Connect(64);
  ASSERT_EQ(buffer_.PutStartUpdates(), STS_KORVANE_SUCCESS);
  Bytes expected;
  // Twelve words, so that a 10-byte string finds 12 bytes of room after the 13th.
  for (int32_t i = 1; i <= 13; ++i) {
    ASSERT_EQ(buffer_.PutInteger(i), STS_KORVANE_SUCCESS);
    Append(&expected, i, foreign_);
  }
  // The string takes 1 type byte, 2 length bytes and 10 characters, 13 in all, against 12 left
  // after 52 of the 64. A string that would fit a part is not split, so the current part must go
  // out short.
  ASSERT_EQ(buffer_.PutString("abcdefghij", 10), STS_KORVANE_SUCCESS);
  expected.push_back('c');
  Append<int16_t>(&expected, 10, foreign_);
  expected.insert(expected.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
  // Values that start in one part and end in the next.
  ASSERT_EQ(buffer_.PutByte(7), STS_KORVANE_SUCCESS);
  expected.push_back(7);
  // The second part holds 13 string bytes and one single byte, so the doubles start at offset 14.
  // Six of them end at 62, and the seventh has 2 bytes in this part and 6 in the next.
  const double doubles[] = {1.5, -2.25, 1e300, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
  ASSERT_EQ(buffer_.PutDoubleArray(doubles, 9), STS_KORVANE_SUCCESS);
  for (double d : doubles) Append(&expected, d, foreign_);
  // Eight different bytes make a wrong reversal visible, which a symmetric value would hide.
  ASSERT_EQ(buffer_.PutLong(0x0102030405060708LL), STS_KORVANE_SUCCESS);
  Append<int64_t>(&expected, 0x0102030405060708LL, foreign_);
  const int16_t shorts[] = {-1, 2, 0x1234};
  ASSERT_EQ(buffer_.PutShortArray(shorts, 3), STS_KORVANE_SUCCESS);
  for (int16_t s : shorts) Append(&expected, s, foreign_);
  const std::string long_text(100, 'z');  // longer than a part: it spans two
  ASSERT_EQ(buffer_.PutString(long_text.data(), 100), STS_KORVANE_SUCCESS);
  expected.push_back('c');
  Append<int16_t>(&expected, 100, foreign_);
  expected.insert(expected.end(), long_text.begin(), long_text.end());
  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.PutEnd()));

  // This check is fatal because the lines below index the first two parts.
  ASSERT_GE(parts_.size(), 3u);
  const Bytes first_word(parts_[0].begin(), parts_[0].begin() + 4);
  // The first word is compared with literal bytes and not with Append, so that the same mistake in
  // the helper and in the buffer could not cancel out.
  EXPECT_EQ(first_word, foreign_ ? Bytes({0, 0, 0, 1}) : Bytes({1, 0, 0, 0}));
  EXPECT_EQ(parts_[0].size(), 52u);  // the string did not fit: the part went first
  EXPECT_EQ(parts_[1][0], 'c');
  EXPECT_EQ(Sent(), expected);
  // The end flag may appear on the final part alone, and no part may be empty or larger than the
  // buffer.
  for (size_t i = 0; i < parts_.size(); ++i) {
    EXPECT_FALSE(parts_[i].empty());
    EXPECT_LE(parts_[i].size(), 64u);
    EXPECT_EQ(last_flags_[i], i + 1 == parts_.size() ? 1u : 0u);
  }
  EXPECT_EQ(buffer_.CurrentMode(), KvTransferBuffer::kIdle);
}

// A place to write into directly is handed out only for bytes that go as they are and
// fit the part being filled; bytes are taken only once filled.
TEST_P(BufferTest, DirectPlacesOnlyForUnreversedBytesThatFitThePart) {
  Connect(64);
  ASSERT_EQ(buffer_.PutStartUpdates(), STS_KORVANE_SUCCESS);
  ASSERT_EQ(buffer_.PutInteger(1), STS_KORVANE_SUCCESS);
  // The integer used 4 of 64 bytes, so 60 is the largest place that fits and 61 is refused. The
  // foreign server gets null even for 60, because its values have to be reversed on the way.
  EXPECT_EQ(buffer_.PutArea(61), nullptr);
  uint8_t* area = buffer_.PutArea(60);
  if (foreign_) {
    EXPECT_EQ(area, nullptr);
    buffer_.AbandonPut();
    return;
  }
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(buffer_.Position(), 4u);  // asking takes nothing
  std::memset(area, 0xAB, 60);
  // This is the step that takes the bytes. It brings the part to 4 + 60 = 64, so not even one more
  // byte can be placed directly, and the byte put next opens the second part.
  buffer_.PutAreaFilled(60);
  EXPECT_EQ(buffer_.PutArea(1), nullptr);
  ASSERT_EQ(buffer_.PutByte(9), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.PutEnd()));
  // Little-endian literals are enough here, as the foreign run has already returned.
  Bytes expected{1, 0, 0, 0};
  expected.insert(expected.end(), 60, 0xAB);
  ASSERT_EQ(parts_.size(), 2u);
  EXPECT_EQ(parts_[0], expected);
  EXPECT_EQ(parts_[1], Bytes{9});
}

// Work handed to the end of a section runs once its last part has gone and before the
// answer is taken; the section's bytes and outcome are those of a plain end.
TEST_P(BufferTest, WorkWhileTheServerTakesTheLastPart) {
  Connect(64);
  struct Seen {
    KvTransferBuffer* buffer;
    int runs = 0;
    bool pending = false;
  } seen{&buffer_};
  // The lambda captures nothing and reaches its state through the context pointer. It records
  // whether a part was still awaiting its answer at the moment the work ran.
  const auto note = [](void* context) {
    auto* s = static_cast<Seen*>(context);
    ++s->runs;
    s->pending = s->buffer->BulkPartPending();
  };
  ASSERT_EQ(buffer_.PutStartCreations(), STS_KORVANE_SUCCESS);
  Bytes expected;
  // Twenty integers make 80 bytes: a full part of 64 and a last one of 16, sent by PutEnd with
  // flag 1.
  for (int32_t i = 1; i <= 20; ++i) {
    ASSERT_EQ(buffer_.PutInteger(i), STS_KORVANE_SUCCESS);
    Append(&expected, i, foreign_);
  }
  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.PutEnd(note, &seen)));
  EXPECT_EQ(seen.runs, 1);
  EXPECT_TRUE(seen.pending);
  EXPECT_FALSE(buffer_.BulkPartPending());
  EXPECT_EQ(buffer_.CurrentMode(), KvTransferBuffer::kIdle);
  EXPECT_EQ(Sent(), expected);
  ASSERT_EQ(parts_.size(), 2u);
  EXPECT_EQ(last_flags_, (std::vector<uint32_t>{0, 1}));

  // Nothing left to send: nothing to overlap.
  ASSERT_EQ(buffer_.PutStartCreations(), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.PutEnd(note, &seen)));
  // The count stays at 1 from the first section: with no part sent there is no answer to wait for,
  // and the work is not called at all.
  EXPECT_EQ(seen.runs, 1);
}

TEST_P(BufferTest, WorkInSlicesWhileTheServerTakesEarlierParts) {
  // 64-byte parts of 16 integers: 60 integers make four parts, three flushed; the first
  // flush has no answer to wait for.
  Connect(64);
  struct Work {
    KvTransferBuffer* buffer;
    int slices_left;
    int runs = 0;
    bool always_pending = true;
  };
  // A slice returns true once its work is finished, after which it must not be called again. It
  // also checks that each run falls while a part is unanswered.
  const auto slice = [](void* context) {
    auto* w = static_cast<Work*>(context);
    ++w->runs;
    w->always_pending = w->always_pending && w->buffer->BulkPartPending();
    return --w->slices_left == 0;
  };
  const auto write = [&](Work* work, int32_t values) {
    ASSERT_EQ(buffer_.PutStartCreations(), STS_KORVANE_SUCCESS);
    // The work is registered after the section is opened because it belongs to that section.
    buffer_.WhileWaiting(slice, work);
    for (int32_t i = 1; i <= values; ++i) ASSERT_EQ(buffer_.PutInteger(i), STS_KORVANE_SUCCESS);
    ASSERT_TRUE(KV_STS_SUCCESS(buffer_.PutEnd()));
  };
  Work longer{&buffer_, 5};
  write(&longer, 60);
  // The 240 bytes go as 64, 64, 64 and 48. The second and third flushes each wait for the part
  // before them and run one slice, which makes 2 of the 5.
  EXPECT_EQ(longer.runs, 2);  // the section ended first: the rest is dropped
  EXPECT_TRUE(longer.always_pending);
  Work shorter{&buffer_, 1};
  write(&shorter, 60);
  // The second wait finds the work done and runs nothing.
  EXPECT_EQ(shorter.runs, 1);  // done after its one slice
  // The work of a section does not pass to the next one.
  Work dropped{&buffer_, 5};
  // Ten integers fill 40 bytes, so no flush occurs before the end and the slice gets no turn. The
  // next section does have waits, and would show a run if the work had been carried over.
  write(&dropped, 10);
  ASSERT_EQ(buffer_.PutStartCreations(), STS_KORVANE_SUCCESS);
  for (int32_t i = 1; i <= 60; ++i) ASSERT_EQ(buffer_.PutInteger(i), STS_KORVANE_SUCCESS);
  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.PutEnd()));
  EXPECT_EQ(dropped.runs, 0);
  // The sum covers the four sections, 190 integers or 760 bytes, so overlapped work neither lost
  // nor repeated any part.
  EXPECT_EQ(Sent().size(), (60u + 60 + 10 + 60) * 4);
}

TEST_P(BufferTest, EmptySectionSendsNothing) {
  Connect(64);
  ASSERT_EQ(buffer_.PutStartCreations(), STS_KORVANE_SUCCESS);
  // The refused start must leave the open section as it was, which the successful PutEnd below
  // confirms.
  EXPECT_EQ(buffer_.PutStart(), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, PutStart in writing mode");
  EXPECT_EQ(buffer_.PutEnd(), STS_KORVANE_SUCCESS);
  // Opening a section makes no call by itself, so an empty one costs no exchange with the server.
  EXPECT_EQ(peer_.Calls("kvs_mob_write_many_start") + peer_.Calls("kvs_mob_create_many"), 0);
  EXPECT_EQ(buffer_.PutEnd(), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, PutEnd in non writing mode");
  EXPECT_EQ(buffer_.FlushBuffer(), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, FlushBuffer in non writing mode");
}

TEST_P(BufferTest, ObjectReadValuesCrossPartsWhole) {
  Connect(64);
  Bytes object;
  Append<int32_t>(&object, 0x01020304, foreign_);
  Append<int64_t>(&object, 0x1122334455667788LL, foreign_);
  Append<double>(&object, 3.5, foreign_);
  for (int16_t s : {1, 2, 3}) Append(&object, s, foreign_);
  const std::string chars(34, 'x');
  object.insert(object.end(), chars.begin(), chars.end());
  ASSERT_EQ(object.size(), 60u);  // the block below starts in the last 4 bytes of the part
  Append<uint32_t>(&object, kKvRelationshipTag, foreign_);
  Append<int32_t>(&object, 2, foreign_);
  // One odd byte shifts what follows off its natural alignment. The doubles start at byte 69, and
  // the eighth covers bytes 125 to 132, across the boundary at 128.
  object.push_back(0xEE);
  const double doubles[] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5};
  for (double d : doubles) Append(&object, d, foreign_);
  const std::string across(50, 'y');  // from byte 149 over the part boundary at 192
  object.insert(object.end(), across.begin(), across.end());
  Append<int32_t>(&object, -7, foreign_);
  ServeObject(object, 0x33);

  KvOid class_oid = 0;
  ASSERT_EQ(buffer_.InitReadObjectComplete(0x10, &class_oid, 0), STS_KORVANE_SUCCESS) << KvError();
  EXPECT_EQ(class_oid, 0x33u);
  // The whole size, 203 bytes, is known as soon as the first part has arrived.
  EXPECT_EQ(buffer_.ObjectSize(), object.size());
  int32_t i32 = 0;
  int64_t i64 = 0;
  double d = 0;
  int16_t shorts[3] = {};
  char text[34];
  ASSERT_EQ(buffer_.GetInteger(&i32), STS_KORVANE_SUCCESS);
  EXPECT_EQ(i32, 0x01020304);
  ASSERT_EQ(buffer_.GetLong(&i64), STS_KORVANE_SUCCESS);
  EXPECT_EQ(i64, 0x1122334455667788LL);
  ASSERT_EQ(buffer_.GetDouble(&d), STS_KORVANE_SUCCESS);
  EXPECT_EQ(d, 3.5);
  ASSERT_EQ(buffer_.GetShortArray(shorts, 3), STS_KORVANE_SUCCESS);
  EXPECT_EQ(shorts[2], 3);
  ASSERT_EQ(buffer_.GetChars(text, 34), STS_KORVANE_SUCCESS);
  EXPECT_EQ(std::string(text, 34), chars);

  int got = 0;
  uint32_t tag = 0;
  // The tag fills bytes 60 to 63 and its count starts the next part. Whether a block follows has
  // to be judged by what is left of the object, not by what is left of the part.
  ASSERT_EQ(buffer_.TryGetTag(&got, &tag), STS_KORVANE_SUCCESS);
  EXPECT_EQ(got, 1) << "a block in the last bytes of a part was dropped";
  EXPECT_EQ(tag, kKvRelationshipTag);
  ASSERT_EQ(buffer_.GetInteger(&i32), STS_KORVANE_SUCCESS);
  EXPECT_EQ(i32, 2);
  uint8_t byte = 0;
  ASSERT_EQ(buffer_.GetByte(&byte), STS_KORVANE_SUCCESS);
  EXPECT_EQ(byte, 0xEE);
  double read_doubles[10] = {};
  ASSERT_EQ(buffer_.GetDoubleArray(read_doubles, 10), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(std::equal(std::begin(doubles), std::end(doubles), read_doubles));
  char across_read[50];
  ASSERT_EQ(buffer_.GetChars(across_read, 50), STS_KORVANE_SUCCESS);
  EXPECT_EQ(std::string(across_read, 50), across);

  // Exactly the last word of the object is left: no block can follow.
  ASSERT_EQ(buffer_.TryGetTag(&got, &tag), STS_KORVANE_SUCCESS);
  EXPECT_EQ(got, 0);
  // A tag that was not found consumes nothing, so the last word can still be read as a plain
  // integer.
  ASSERT_EQ(buffer_.GetInteger(&i32), STS_KORVANE_SUCCESS);
  EXPECT_EQ(i32, -7);
  EXPECT_EQ(buffer_.GetNextBuffer(), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, GetNextBuffer in non reading mode or end of object");
  EXPECT_EQ(buffer_.GetByte(&byte), STS_KORVANE_INTERNALERROR);
  // The refused reads past the end must not move the count of bytes read.
  EXPECT_EQ(buffer_.BytesRead(), object.size());
}

TEST_P(BufferTest, ReadingIsRefusedWhileWriting) {
  // An open writing section, even one with nothing in it, is enough to refuse both kinds of read.
  Connect(64);
  ASSERT_EQ(buffer_.PutStart(), STS_KORVANE_SUCCESS);
  EXPECT_EQ(buffer_.InitReadObjectComplete(1, nullptr, 0), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, InitReadFullObject in writing mode");
  uint32_t oids[] = {1};
  EXPECT_EQ(buffer_.InitReadFullObjects(oids, 1, 0), STS_KORVANE_INTERNALERROR);
  EXPECT_STREQ(KvError(), "KORVANE-E-INTERNALERROR, InitReadFullObjects in writing mode");
}

// A bulk-read stream of `count` objects {id, class, ATT 0, REL 0}.
Bytes BulkStream(uint32_t count, bool foreign) {
  // Each object takes six words, 24 bytes. Identifiers and classes count up from 0x101 and 0x201,
  // so a reader can verify the order with a running number.
  Bytes stream;
  for (uint32_t i = 1; i <= count; ++i) {
    Append<uint32_t>(&stream, 0x100 + i, foreign);
    Append<uint32_t>(&stream, 0x200 + i, foreign);
    Append<uint32_t>(&stream, kKvAttributeTag, foreign);
    Append<int32_t>(&stream, 0, foreign);
    Append<uint32_t>(&stream, kKvRelationshipTag, foreign);
    Append<int32_t>(&stream, 0, foreign);
  }
  return stream;
}

TEST_P(BufferTest, BulkReadInOneOrSeveralParts) {
  Connect(200);
  // Three objects make 72 bytes and fit the first answer. Twelve make 288, of which the first
  // answer carries 152: six whole objects and the two header words of the seventh, whose blocks
  // begin the next part.
  for (uint32_t count : {3u, 12u}) {
    SCOPED_TRACE(count);
    const Bytes stream = BulkStream(count, foreign_);
    // The position is shared by pointer because the serving lambda is copied into two handlers.
    // With a plain captured number each copy would keep its own, and the second handler would send
    // the start of the stream again.
    auto offset = std::make_shared<size_t>(0);
    auto serve = [stream, offset](PeerCall& call, uint32_t buffer_arg, uint32_t length_arg) -> KvStatus {
      const size_t room = call.Room(buffer_arg);
      const size_t n = std::min(room, stream.size() - *offset);
      std::memcpy(call.Bytes(buffer_arg), stream.data() + *offset, n);
      *offset += n;
      call.SetCount(length_arg, static_cast<int32_t>(n));
      // The end of the stream is reported together with the last bytes, not by a further empty
      // answer.
      return *offset == stream.size() ? STS_KVS_ENDOFSTREAM : KvStatus{1};
    };
    int32_t first_room = 0;
    peer_.Handle("kvs_mob_read_start", [&, serve](PeerCall& call) {
      first_room = static_cast<int32_t>(call.Room(5));
      call.SetWord(3, 44);
      return serve(call, 5, 6);
    });
    peer_.Handle("kvs_mob_read_many", [serve](PeerCall& call) { return serve(call, 1, 2); });
    peer_.Handle("kvs_mob_read_end", [](PeerCall&) { return KvStatus{1}; });
    // The peer counts calls over the whole test, so each round compares differences.
    const int ends_before = peer_.Calls("kvs_mob_read_end");

    // The identifiers stay zero, since this server looks at none of them; just their number
    // matters.
    std::vector<uint32_t> oids(count);
    ASSERT_TRUE(KV_STS_SUCCESS(buffer_.InitReadFullObjects(oids.data(), count, 0))) << KvError();
    // The identifiers share the buffer with the first answer at 4 bytes each, leaving 188 of 200
    // bytes for three objects and 152 for twelve.
    EXPECT_EQ(first_room, static_cast<int32_t>(200 - 4 * count));
    uint32_t seen = 0;
    for (;;) {
      KvOid oid = 0;
      KvOid class_oid = 0;
      int more = 0;
      ASSERT_EQ(buffer_.NextObjectHeader(&oid, &class_oid, &more), STS_KORVANE_SUCCESS) << KvError();
      if (more == 0) break;
      ++seen;
      EXPECT_EQ(oid, 0x100 + seen);
      EXPECT_EQ(class_oid, 0x200 + seen);
      for (uint32_t expected_tag : {kKvAttributeTag, kKvRelationshipTag}) {
        int got = 0;
        uint32_t tag = 0;
        int32_t n = -1;
        ASSERT_EQ(buffer_.TryGetTag(&got, &tag), STS_KORVANE_SUCCESS);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(tag, expected_tag);
        ASSERT_EQ(buffer_.GetInteger(&n), STS_KORVANE_SUCCESS);
        EXPECT_EQ(n, 0);
      }
    }
    EXPECT_EQ(seen, count);
    EXPECT_EQ(buffer_.CurrentMode(), KvTransferBuffer::kIdle);
    // The server frees a handle whose data ended in the first answer; later ones are ended.
    EXPECT_EQ(peer_.Calls("kvs_mob_read_end") - ends_before, count == 3 ? 0 : 1);
  }
}

TEST_P(BufferTest, LargeListsTravelInWholeElementExchanges) {
  Connect(kvbuf::kDefaultTransferSize);
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> modes;
  peer_.Handle("kvs_mob_write_attvalue", [&](PeerCall& call) {
    lengths.push_back(call.Value(3));
    offsets.push_back(call.Value(4));
    modes.push_back(call.Value(5));
    // The value's identifier is given in the exchange with mode 0, the first one, and must still
    // reach the caller after the second.
    if (call.Value(5) == 0) call.SetWord(1, 0x900);
    return KvStatus{1};
  });
  std::vector<int32_t> booleans(100000, 1);
  int32_t value_oid = 0;
  ASSERT_EQ(buffer_.WriteListValue(&value_oid, booleans.data(), kKvBooleanList, 100000, 4, 0, 0, 0),
            STS_KORVANE_SUCCESS)
      << KvError();
  // Booleans are 4 bytes each in memory but travel as one: 64592 + 35408 is the element count,
  // 100000.
  EXPECT_EQ(lengths, (std::vector<uint32_t>{64592, 35408}));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 64592}));
  EXPECT_EQ(modes, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(value_oid, 0x900);

  // Integers come back whole, in the server's byte order, from two exchanges.
  const uint32_t count = 20000;
  peer_.Handle("kvs_mob_read_attvalue", [this](PeerCall& call) {
    // Each element equals its own index, worked out from the byte offset in argument 5: offset 400
    // starts with 100. A lost, repeated or shifted piece therefore shows up as a wrong number.
    const uint32_t n = call.Room(3) / 4;
    Bytes part;
    for (uint32_t i = 0; i < n; ++i)
      Append<int32_t>(&part, static_cast<int32_t>(call.Value(5) / 4 + i), foreign_);
    std::memcpy(call.Bytes(3), part.data(), part.size());
    call.SetCount(4, static_cast<int32_t>(part.size()));
    return KvStatus{1};
  });
  std::vector<int32_t> integers(count, -1);
  ASSERT_EQ(buffer_.ReadListValue(0x900, integers.data(), kKvIntegerList, count, 4, 0), STS_KORVANE_SUCCESS)
      << KvError();
  EXPECT_EQ(peer_.Calls("kvs_mob_read_attvalue"), 2);
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(integers[i], static_cast<int32_t>(i)) << i;
}

class BatchTest : public BufferTest {
 protected:
  // The byte order is fixed here because these tests use TEST_F: they have no parameter, and the
  // default constructor of BufferTest would ask for one.
  BatchTest() : BufferTest(false) {}
};

TEST_F(BatchTest, EntryPointBatchesFollowTheBufferAndAreHandedOutLastFirst) {
  Connect(1000);  // 250 words
  for (int32_t total : {5, 192 + 184 + 10}) {
    SCOPED_TRACE(total);
    std::vector<int32_t> asked;
    peer_.Handle("kvs_ep_read_objs_sl", [&asked, total](PeerCall& call) {
      // Argument 8 carries the batch capacity in and the number of identifiers out. Argument 10
      // goes both ways as well: the handler resumes from the value it stored there in the previous
      // call.
      const int32_t capacity = call.Word(8);
      asked.push_back(capacity);
      const int32_t start = call.Word(10);  // continuation: identifiers already sent
      const int32_t n = std::min(capacity, total - start);
      for (int32_t i = 0; i < n; ++i) call.SetWord(7, 1 + start + i, static_cast<uint32_t>(i));
      call.SetCount(8, n);
      // The total comes with the first batch, so the start can report 386 objects when just 192
      // identifiers have arrived.
      call.SetWord(9, total);
      call.SetWord(10, start + n);
      return KvStatus{1};
    });
    uint32_t classes[] = {7, 8};
    int32_t count = 0;
    // Each round is a new read, and its first call has to arrive with continuation 0 for the
    // numbering to begin at 1.
    buffer_.ResetEntryPointRead();
    ASSERT_TRUE(KV_STS_SUCCESS(buffer_.StartEntryPointRead(&count, "key", 3, 0x55, classes, 2, 1, 0)));
    EXPECT_EQ(count, total);
    std::vector<KvOid> got;
    KvOid oid = 0;
    KvStatus status;
    while ((status = buffer_.NextEntryPointObject(&oid, "key", 3, 0x55, classes, 2, 0)) ==
           STS_KORVANE_SUCCESS) {
      got.push_back(oid);
    }
    EXPECT_EQ(status, STS_KORVANE_ENDOFSTREAM);
    ASSERT_EQ(got.size(), static_cast<size_t>(total));
    if (total == 5) {
      EXPECT_EQ(got, (std::vector<KvOid>{5, 4, 3, 2, 1}));
      EXPECT_EQ(asked, (std::vector<int32_t>{192}));
    } else {
      // The first batch holds 1 to 192 and is handed out from its end. The second holds 193 to
      // 376, so 376 follows 1; the third asks for 184 again and receives the remaining 10.
      EXPECT_EQ(got[0], 192u);
      EXPECT_EQ(got[191], 1u);
      EXPECT_EQ(got[192], 192u + 184u);
      EXPECT_EQ(asked, (std::vector<int32_t>{192, 184, 184}));
    }
  }
}

TEST_F(BatchTest, LockChunksFollowTheBufferSize) {
  for (uint32_t size : {kvbuf::kDefaultTransferSize, 32768u - 472u}) {
    SCOPED_TRACE(size);
    std::vector<uint32_t> chunks;
    bool modes_ok = true;
    peer_.Handle("kvs_mob_locks", [&](PeerCall& call) {
      const uint32_t n = call.Value(2);
      chunks.push_back(n);
      for (uint32_t i = 0; i < n; ++i) {
        // Each lock is a pair of words, the identifier and then its mode. Odd identifiers carry
        // mode 1 and even ones mode 2, so a chunk that pairs them wrongly by one position is
        // noticed.
        const int32_t mode = call.Word(1, 2 * i + 1);
        modes_ok = modes_ok && mode == ((call.Word(1, 2 * i) % 2) != 0 ? 1 : 2);
      }
      return KvStatus{1};
    });
    Connect(size);
    // A pair takes 8 bytes, and 472 bytes of the buffer are not available to pairs. For 32296
    // bytes that gives 31824 / 8 = 3978 locks in a chunk.
    const uint32_t chunk = (size - 472) / 8;
    // The largest count a lock call takes, and one more chunk's worth.
    for (uint32_t count : {16147u, 2 * chunk + 1}) {
      chunks.clear();
      std::vector<KvOid> oids(count);
      std::vector<int32_t> modes(count);
      for (uint32_t i = 0; i < count; ++i) {
        oids[i] = i + 1;
        modes[i] = (i + 1) % 2 != 0 ? 1 : 2;
      }
      ASSERT_TRUE(KV_STS_SUCCESS(buffer_.LockObjectsInChunks(count, oids.data(), modes.data()))) << KvError();
      uint32_t total = 0;
      for (uint32_t n : chunks) {
        EXPECT_LE(n, chunk);
        total += n;
      }
      // The sum shows that no lock was dropped or sent twice at a chunk boundary.
      EXPECT_EQ(total, count);
      EXPECT_EQ(chunks[0], std::min(count, chunk));
    }
    EXPECT_TRUE(modes_ok);
    // The connection is closed so that the next round can open and allocate with another size.
    buffer_.Close();
  }
}

// An index list of `count` entries with 4-byte integer keys 1000 - i for objects i + 1.
struct IndexFixture {
  // The list is given the address of this descriptor, so the two are kept in one object, with the
  // descriptor declared first and destroyed last.
  kvs_key_dsc dsc{};
  KvIndexEntryList list;
  explicit IndexFixture(int count) {
    kvs_index_key_limits_init();
    EXPECT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_INT32, 4, 1), KvStatus{1});
    list.SetKeyDescriptor(&dsc);
    // Keys fall as identifiers rise, so entries are added in the reverse of key order and an
    // unsorted batch would be seen. Object 1 has key 1000 and object 100 has 901; the key is 1001
    // minus the identifier.
    for (int i = 0; i < count; ++i) {
      KvKeyRecord key{};
      const int32_t value = 1000 - i;
      key.segment_length[0] = 4;
      std::memcpy(key.bytes, &value, 4);
      list.Add(key, static_cast<KvOid>(i + 1));
    }
  }
};

TEST_F(BatchTest, IndexBatchesAreSortedAndSizedByTheBuffer) {
  Connect(1000);  // room 528: 528 / (4 + 10) = 37 insertions, 528 / (4 + 6) = 52 deletions
  IndexFixture fixture(100);
  std::vector<uint32_t> counts;
  std::vector<KvOid> order;
  bool layout_ok = true;
  // One recorder checks both operations, which share the arguments for keys, identifiers and
  // count. Insertions also carry a class word for each entry, which explains their 4 extra bytes.
  auto record = [&](PeerCall& call, bool insert) {
    const uint32_t n = call.Value(6);
    counts.push_back(n);
    const uint8_t* keys = call.Bytes(3);
    for (uint32_t i = 0; i < n; ++i) {
      const KvOid oid = static_cast<KvOid>(call.Word(5, i));
      order.push_back(oid);
      uint16_t length = 0;
      int32_t key = 0;
      // Keys are packed 6 bytes apart, a 2-byte length and then the 4-byte key, so they are copied
      // out instead of being read through a typed pointer.
      std::memcpy(&length, keys + 6 * i, 2);
      std::memcpy(&key, keys + 6 * i + 2, 4);
      layout_ok = layout_ok && length == 4 && key == static_cast<int32_t>(1001 - oid);
      if (insert) layout_ok = layout_ok && static_cast<KvOid>(call.Word(7, i)) == oid + 0x1000;
    }
    return KvStatus{1};
  };
  peer_.Handle("kvs_mob_index_insert_many", [&](PeerCall& call) { return record(call, true); });
  peer_.Handle("kvs_mob_index_delete_many", [&](PeerCall& call) { return record(call, false); });

  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.InsertIndexEntries(0x77, &fixture.list, 0))) << KvError();
  EXPECT_EQ(counts, (std::vector<uint32_t>{37, 37, 26}));
  ASSERT_EQ(order.size(), 100u);
  EXPECT_EQ(order.front(), 100u);  // smallest key first
  EXPECT_EQ(order.back(), 1u);
  EXPECT_TRUE(layout_ok);

  counts.clear();
  order.clear();
  // The same list is sent again, so a fully accepted insertion must leave its entries in place.
  // The 100 deletions go as 52 and 48.
  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.DeleteIndexEntries(0x77, &fixture.list, 0))) << KvError();
  EXPECT_EQ(counts, (std::vector<uint32_t>{52, 48}));
  EXPECT_TRUE(layout_ok);

  IndexFixture empty(0);
  counts.clear();
  EXPECT_EQ(buffer_.InsertIndexEntries(0x77, &empty.list, 0), STS_KORVANE_SUCCESS);
  EXPECT_TRUE(counts.empty());
}

TEST_F(BatchTest, VariableLengthKeysArePackedByTheirOwnLength) {
  Connect(1000);  // room 528; a fixed batch would hold 528 / (257 + 10) = 1 entry
  kvs_key_dsc dsc{};
  kvs_index_key_limits_init();
  ASSERT_EQ(kvs_index_key_dsc_init(&dsc, 1, KVS_KEY_STRING, 20, 1), KvStatus{1});
  KvIndexEntryList list(&dsc);
  for (int i = 0; i < 30; ++i) {
    KvKeyRecord key{};
    key.segment_length[0] = 10;
    // Zero padding makes text order agree with number order, which fixes the first key of each
    // batch. The name has 10 characters, and the terminator written after it lies outside the
    // segment length.
    std::snprintf(reinterpret_cast<char*>(key.bytes), sizeof(key.bytes), "key%07d", i);
    list.Add(key, static_cast<KvOid>(i + 1));
  }
  std::vector<uint32_t> counts;
  std::vector<uint32_t> key_bytes;
  std::vector<std::string> firsts;
  peer_.Handle("kvs_mob_index_insert_many", [&](PeerCall& call) {
    counts.push_back(call.Value(6));
    key_bytes.push_back(call.Value(4));
    uint16_t length = 0;
    std::memcpy(&length, call.Bytes(3), 2);
    EXPECT_EQ(length, 10);
    // The first 2 bytes are the length, so the text starts after them.
    firsts.emplace_back(reinterpret_cast<const char*>(call.Bytes(3)) + 2, 10);
    return KvStatus{1};
  });
  ASSERT_TRUE(KV_STS_SUCCESS(buffer_.InsertIndexEntries(0x77, &list, 1))) << KvError();
  // 26 entries of 10 + 10 bytes leave 8 of the 528; a 27th would not fit.
  EXPECT_EQ(counts, (std::vector<uint32_t>{26, 4}));
  EXPECT_EQ(key_bytes, (std::vector<uint32_t>{26 * 12, 4 * 12}));
  EXPECT_EQ(firsts, (std::vector<std::string>{"key0000000", "key0000026"}));
}

TEST_F(BatchTest, RefusedIndexKeyKeepsOnlyWhatTheServerDidNotTake) {
  Connect(1000);
  IndexFixture fixture(100);
  // Sorted order sends objects 100, 99, ...; the server refuses object 90 (the 11th).
  std::vector<uint32_t> firsts;
  KvOid refuse = 90;
  peer_.Handle("kvs_mob_index_insert_many", [&](PeerCall& call) -> KvStatus {
    firsts.push_back(static_cast<uint32_t>(call.Word(5, 0)));
    for (uint32_t i = 0; i < call.Value(6); ++i) {
      if (static_cast<KvOid>(call.Word(5, i)) == refuse) {
        // Argument 10 names the refused object. The buffer finds it among the entries of the
        // batch, and those sorted before it count as taken.
        call.SetWord(10, static_cast<int32_t>(refuse));
        return STS_KVS_IDXKEYEXISTS;
      }
    }
    return KvStatus{1};
  });
  // The refusal remains the result of the whole call, although the batches sent after it succeed.
  EXPECT_EQ(buffer_.InsertIndexEntries(0x77, &fixture.list, 0), STS_KVS_IDXKEYEXISTS);
  EXPECT_EQ(buffer_.FailingObject(), 90u);
  // Sending resumed after the refused entry, and only it stays pending.
  EXPECT_EQ(firsts, (std::vector<uint32_t>{100, 89, 52, 15}));
  EXPECT_EQ(fixture.list.LiveCount(), 1);
  const std::vector<int32_t> left = fixture.list.SortedPositions(1);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fixture.list.OidAt(left[0]), 90u);

  // A refused object that is none of the batch's entries says nothing of what was taken.
  IndexFixture other(100);
  refuse = 12345;
  peer_.Handle("kvs_mob_index_insert_many", [&](PeerCall& call) -> KvStatus {
    call.SetWord(10, static_cast<int32_t>(refuse));
    return STS_KVS_IDXKEYEXISTS;
  });
  EXPECT_EQ(buffer_.InsertIndexEntries(0x77, &other.list, 0), STS_KVS_IDXKEYEXISTS);
  // With no position to be found in the batch, all 100 entries stay pending, but the object the
  // server named is still reported.
  EXPECT_EQ(other.list.LiveCount(), 100);
  EXPECT_EQ(buffer_.FailingObject(), 12345u);
}

}  // namespace transferbuffer_test
