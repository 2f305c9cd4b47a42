/*
 * Decodes the frame of a plan request and proves its lists well formed before they are walked.
 * ReadHeader must succeed first: it sets the plan area that bounds the other reads, and until then
 * that area is empty. CheckAll then walks the main list and the lists named in the header, while
 * CheckList and CheckOwned call each other for lists owned by nodes. Lists that pass are
 * remembered in checked_, which the const methods share.
 */
#include "plan_reader.h"

#include <cstring>

#include "kvs_errors.h"
#include "kvsqlplan/planwire.h"
#include "kvsqlvalue/sqlwire.h"

using namespace sqlplan;

namespace kvs {

namespace {

KvStatus Broken() { return STS_KVS_SQLRUNTIMEERR; }

// Operand positions of the nodes that own lists.
constexpr uint32_t kOwnedListOperand = 24;  // AND's children, an aggregate's sub-list
constexpr uint32_t kOrCountOperand = 20;
constexpr uint32_t kOrTableOperand = 24;
constexpr uint32_t kAndContinuationOperand = 20;

}  // namespace

PlanReader::PlanReader(const uint8_t* request, size_t size, bool swap)
    : request_(request), size_(size), swap_(swap) {}

KvStatus PlanReader::ReadHeader() {
  if (size_ < kReqHeaderSize) return Broken();
  uint32_t w[kReqHeaderWords];
  for (uint32_t i = 0; i < kReqHeaderWords; ++i) {
    memcpy(&w[i], request_ + 4 * i, 4);
    if (swap_) w[i] = __builtin_bswap32(w[i]);
  }
  PlanHeader& h = header_;
  h.result_list = w[kReqResultListWord / 4];
  h.first_extra = w[kReqFirstExtraWord / 4];
  h.second_extra = w[kReqSecondExtraWord / 4];
  h.kind = static_cast<int32_t>(w[kReqKindWord / 4]);
  h.constants = w[kReqConstantsWord / 4];
  h.tables = w[kReqTablesWord / 4];
  h.total = w[kReqTotalSizeWord / 4];
  h.outputs = w[kReqOutputCountWord / 4];
  // These three fields are single bytes, so they come straight from the request and need no swap.
  h.result_type = request_[kReqResultTypeByte];
  h.block_flag = request_[kReqBlockFlagByte];
  h.option = request_[kReqOptionByte];
  if (w[kReqFormatWord / 4] != kRequestFormat) return Broken();
  // The total may be less than the bytes received. The area then ends at the total, and what
  // follows it cannot be reached by offset.
  if (h.total < kReqHeaderSize || h.total > size_) return Broken();
  area_ = request_ + kReqHeaderSize;
  area_size_ = h.total - kReqHeaderSize;
  // The register tables hold 256 object words, three flag tables and two words per
  // output; the constants lie before them.
  const uint64_t tables_end = uint64_t{h.tables} + kTablesFixedSize + 8ull * h.outputs;
  // The sum is taken in 64 bits, so a huge table offset or output count cannot wrap round to a
  // small one.
  if (tables_end > area_size_ || h.constants > h.tables) return Broken();
  if (h.outputs > kWireRegisters) return Broken();
  return STS_SS_NORMAL;
}

KvStatus PlanReader::CheckOwned(const PlanNode& node, int depth) const {
  switch (node.opcode) {
    case kOpAnd:
    case kOpAggregate:
      // The sub-list must begin before the node's end: a node at 100 whose next is 124 has no room
      // for one, as 100 + 24 reaches 124.
      if (node.offset + kOwnedListOperand >= node.next) return Broken();
      return CheckList(node.offset + kOwnedListOperand, depth + 1);
    case kOpOr: {
      uint32_t n = 0;
      if (!UWord(node.offset + kOrCountOperand, &n)) return Broken();
      // The whole table of children must fit in the node: two children need 24 + 2 * 4 = 32 bytes.
      // Node has bounded next by the area, so the table reads below cannot fail.
      if (uint64_t{n} * 4 + kOrTableOperand > node.next - node.offset) return Broken();
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t child_at = 0;
        UWord(node.offset + kOrTableOperand + 4 * i, &child_at);
        PlanNode child;
        // Children and continuations must lie after the OR. Offsets thus rise along every path,
        // which is what ends the recursion.
        if (child_at <= node.offset) return Broken();
        KvStatus st = Node(child_at, &child);
        if (!KV_STS_SUCCESS(st)) return st;
        if (child.opcode != kOpAnd) return Broken();
        uint32_t continuation = 0;
        if (!UWord(child_at + kAndContinuationOperand, &continuation) || continuation <= node.offset) {
          return Broken();
        }
        // The child AND counts at the OR's own depth; its sub-list is the one checked a level
        // deeper.
        st = CheckOwned(child, depth);
        // The usual continuation, the rest of the OR's own list, is checked by that list.
        if (KV_STS_SUCCESS(st) && continuation != node.next) st = CheckList(continuation, depth + 1);
        if (!KV_STS_SUCCESS(st)) return st;
      }
      return STS_SS_NORMAL;
    }
    default:
      return STS_SS_NORMAL;
  }
}

KvStatus PlanReader::CheckList(uint32_t offset, int depth) const {
  if (depth > kMaxPlanNesting) return STS_KVS_SQLSTACKOVF;
  if (checked_.count(offset) != 0) return STS_SS_NORMAL;
  const uint32_t start = offset;
  for (;;) {
    PlanNode node;
    const KvStatus st = Node(offset, &node);
    if (!KV_STS_SUCCESS(st)) return st;
    if (node.opcode == kOpEndOfList) {
      // A list is recorded once its end is reached, under the offset the walk began at. A failed
      // list is never recorded.
      checked_.insert(start);
      return STS_SS_NORMAL;
    }
    const KvStatus owned = CheckOwned(node, depth);
    if (!KV_STS_SUCCESS(owned)) return owned;
    offset = node.next;
  }
}

KvStatus PlanReader::CheckAll() const {
  // An empty main list is the end opcode alone.
  int32_t first = 0;
  if (!Word(0, &first)) return Broken();
  if (first != kOpEndOfList) {
    const KvStatus st = CheckList(0, 0);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  for (uint32_t list : {header_.first_extra, header_.second_extra, header_.result_list}) {
    if (list == 0) continue;
    const KvStatus st = CheckList(list, 0);
    if (!KV_STS_SUCCESS(st)) return st;
  }
  return STS_SS_NORMAL;
}

bool PlanReader::ObjectWord(uint32_t reg, uint32_t* word) const {
  if (reg >= kWireRegisters) return false;
  return UWord(header_.tables + 4 * reg, word);
}

bool PlanReader::Unbound(uint32_t reg) const {
  // The flag starts as set, so a register whose flag cannot be read counts as unbound, like one
  // out of range.
  uint8_t flag = 1;
  if (reg >= kWireRegisters) return true;
  // The flag is read from the second of the byte tables after the object words; the first, one
  // byte per register, is skipped.
  Byte(header_.tables + kTableObjectWordsSize + kWireRegisters + reg, &flag);
  return flag != 0;
}

}  // namespace kvs
