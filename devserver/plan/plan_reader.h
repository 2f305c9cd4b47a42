// The development server's reader of SQL plan requests. It reads the request frame and
// the nodes of its lists by offset, every read bounded by the bytes received; it shares
// only the opcode header and the value-image codec with the client.
//
// A list is valid when each node lies inside the plan area, each node's next offset
// moves forward and stays inside the area, every list ends with an end record, every
// opcode is one the header names, and lists owned by nodes nest no deeper than
// kMaxPlanNesting. Offsets count from byte 40 of the request (the plan area).
#ifndef KVS_PLAN_READER_H
#define KVS_PLAN_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "kvbase/status.h"
#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"

namespace kvs {

// Lists owned by nodes (AND children, OR alternatives, aggregate sub-lists) nest at
// most this deep; deeper requests answer SQLSTACKOVF. The client nests up to 256
// connectives, each an OR whose alternative is an AND (two lists a level), with room
// for the lists around them.
constexpr int kMaxPlanConnectives = 256;
constexpr int kMaxPlanNesting = 2 * kMaxPlanConnectives + 64;

// The control nodes (loops' steps, copies, list and relationship upkeep, the insert
// steps) keep their operands in words a to e at these node offsets, and variable-length
// operands inline from kControlInline on.
constexpr uint32_t kControlA = 16;
constexpr uint32_t kControlB = 20;
constexpr uint32_t kControlC = 24;
constexpr uint32_t kControlD = 28;
constexpr uint32_t kControlE = 32;
constexpr uint32_t kControlInline = 40;

struct PlanHeader {
  uint32_t result_list = 0;   // list offsets; 0 for none
  uint32_t first_extra = 0;
  uint32_t second_extra = 0;
  int32_t kind = 0;
  uint32_t constants = 0;     // offset of the value images
  uint32_t tables = 0;        // offset of the register tables
  uint32_t total = 0;         // request size from byte 0
  uint32_t outputs = 0;
  uint8_t result_type = 0;
  uint8_t block_flag = 0;
  uint8_t option = 0;
};

// Whether `opcode` is one of the plan opcodes.
inline bool KnownPlanOpcode(int32_t op) {
  if (op < 0 || op > sqlplan::kOpEndOfList) return false;
  switch (op) {
    case 1: case 18: case 19: case 48: case 50: case 52: case 80: case 89: case 93: case 107:
    case 110:
      return false;
    default:
      return true;
  }
}

struct PlanNode {
  int32_t opcode = 0;
  uint32_t offset = 0;  // of the node in the plan area
  uint32_t next = 0;    // offset of the next node of its list
};

class PlanReader {
 public:
  // `request` holds `size` bytes from byte 0; `swap` when its words are in the other
  // byte order than the host's.
  PlanReader(const uint8_t* request, size_t size, bool swap);

  // Reads and checks the frame: the format word, the total size against the bytes
  // held, the table and constant offsets inside the area. SQLRUNTIMEERR when broken.
  KvStatus ReadHeader();
  const PlanHeader& header() const { return header_; }
  bool swap() const { return swap_; }

  // Plan-area reads; false when any byte lies outside the area. (A run reads its nodes'
  // words for every row: defined here, where the interpreter inlines them.)
  bool Word(uint32_t offset, int32_t* value) const {
    uint32_t u = 0;
    if (!UWord(offset, &u)) return false;
    *value = static_cast<int32_t>(u);
    return true;
  }
  bool UWord(uint32_t offset, uint32_t* value) const {
    if (uint64_t{offset} + 4 > area_size_) return false;
    memcpy(value, area_ + offset, 4);
    if (swap_) *value = __builtin_bswap32(*value);
    return true;
  }
  bool Half(uint32_t offset, uint16_t* value) const {
    if (uint64_t{offset} + 2 > area_size_) return false;
    memcpy(value, area_ + offset, 2);
    if (swap_) *value = __builtin_bswap16(*value);
    return true;
  }
  bool Byte(uint32_t offset, uint8_t* value) const {
    if (offset >= area_size_) return false;
    *value = area_[offset];
    return true;
  }
  // The node at `offset`: SQLRUNTIMEERR when it does not fit, its next offset does not
  // move forward or lies past the area, or its opcode is unknown.
  KvStatus Node(uint32_t offset, PlanNode* node) const {
    if (uint64_t{offset} + sqlplan::kNodeHeaderSize > area_size_) return kNodeBroken;
    node->offset = offset;
    if (!Word(offset, &node->opcode) || !UWord(offset + 4, &node->next)) return kNodeBroken;
    if (!KnownPlanOpcode(node->opcode)) return kNodeBroken;
    if (node->next < offset + sqlplan::kNodeHeaderSize || node->next > area_size_) return kNodeBroken;
    return STS_SS_NORMAL;
  }
  // Checks the list at `offset` and every list its nodes own, `depth` lists deep. A list
  // is checked once, however many OR alternatives continue into it.
  KvStatus CheckList(uint32_t offset, int depth) const;
  // Checks the main list and every extra list the header names.
  KvStatus CheckAll() const;

  // The register tables: an object register's word and whether it is unbound.
  bool ObjectWord(uint32_t reg, uint32_t* word) const;
  bool Unbound(uint32_t reg) const;

  const uint8_t* request() const { return request_; }
  size_t size() const { return size_; }
  const uint8_t* area() const { return area_; }
  uint32_t area_size() const { return area_size_; }

 private:
  static constexpr KvStatus kNodeBroken = STS_KVS_SQLRUNTIMEERR;
  KvStatus CheckOwned(const PlanNode& node, int depth) const;

  const uint8_t* request_;
  size_t size_;
  bool swap_;
  const uint8_t* area_ = nullptr;
  uint32_t area_size_ = 0;
  PlanHeader header_;
  // Lists found sound: the rest of a list after an OR is each alternative's continuation,
  // and checking it again per alternative would take time exponential in the ORs.
  mutable std::unordered_set<uint32_t> checked_;
};


}  // namespace kvs

#endif
