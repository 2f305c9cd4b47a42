// The wire form of SQL values inside plan requests and replies, shared by the client and
// the development server. Fixed layout.
//
// Value image, 64 bytes; multi-byte fields in the server's byte order:
//
//   offset size  content
//        0   24  payload by working type: 1 the object id (32-bit); 10 and 50 a signed
//                64-bit integer (swapped as one 64-bit value); 18 a double; 30 and 34
//                two 32-bit words (minutes, microseconds), each swapped; 54 the 24-byte
//                numeric, never swapped; nothing for values with out-of-line data
//       24   16  zero
//       40    8  signed 64-bit offset of the out-of-line data from the base (byte 40 of
//                a request, byte 32 of a reply); 0 when there is none
//       48    4  element count of an object-id list (2) or string list (15), else 0
//       52    4  byte length: a boolean list's element count, a string list's record
//                bytes, else the data bytes
//       56    4  wire type: 10 for a value declared boolean, 26 / 27 for one declared
//                date / date list, else the working type; 66 for an empty register
//       60    4  zero
//
// Out-of-line data: one block per value at an 8-byte boundary. Object ids as 32-bit
// words; doubles and 64-bit integers as 8-byte values; timestamps and intervals as
// pairs of 32-bit words; numerics as 24-byte records; a boolean list as one byte per
// element (the block reserving 4 bytes per element); a string list as records of a
// 32-bit length and the text bytes, a length of 0xFFFFFFFF meaning a record without
// text; texts and bytes as they are.
#ifndef KVSQLVALUE_SQLWIRE_H
#define KVSQLVALUE_SQLWIRE_H

#include <cstddef>
#include <cstdint>

// Size of one value image.
constexpr size_t kSqlValueImageSize = 64;
// Where data offsets count from: byte 40 of a plan request (its operator area) and
// byte 32 of a reply (its value area, where the result images start).
constexpr size_t kSqlRequestDataBase = 40;
constexpr size_t kSqlReplyValueBase = 32;
// Record length of a string-list element without text bytes.
constexpr uint32_t kSqlNoTextLength = 0xFFFFFFFFu;

// A bounded output area of one encoding pass and the peer's byte order.
struct SqlWireOut {
  uint8_t* begin;  // start of the buffer; data blocks are aligned counting from here
  uint8_t* end;    // one past the last byte that may be written
  bool swap;       // the peer uses the other byte order
};

// The bytes received, as far as they may be read, and the peer's byte order.
struct SqlWireIn {
  const uint8_t* begin;
  const uint8_t* end;  // one past the last byte held
  bool swap;
};

#endif
