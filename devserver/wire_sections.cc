// Bounded reading of section data and relationship blocks.
#include "wire_sections.h"

#include <algorithm>
#include <cstring>

namespace kvs {

// Converts between section bytes and values in either byte order. Relationships holds successor
// lists in first-seen order, with index_ mapping each relationship to its place in items; Decode
// fills it, ApplyRelationshipOp edits one list and Encode writes it back.
uint32_t ToWire(uint32_t value, bool foreign) { return foreign ? __builtin_bswap32(value) : value; }

void AppendWord(std::string* out, uint32_t value, bool foreign) {
  const uint32_t wire = ToWire(value, foreign);
  out->append(reinterpret_cast<const char*>(&wire), 4);
}

bool WireReader::Bytes(size_t count, std::string* out) {
  std::string_view bytes;
  if (!Bytes(count, &bytes)) return false;
  out->assign(bytes);
  return true;
}

bool WireReader::Words(uint32_t count, std::vector<uint32_t>* out) {
  // Checked before the resize, so a count larger than the remaining data fails without allocating
  // for it.
  if (!HasWords(count)) return false;
  out->resize(count);
  return Words(count, out->data());
}

bool WireReader::SizedBlock(uint32_t tag, std::string* block) {
  std::string_view bytes;
  if (!SizedBlock(tag, &bytes)) return false;
  block->assign(bytes);
  return true;
}

std::vector<uint32_t>& Relationships::Of(uint32_t relationship) {
  // An existing entry keeps its position; a new one gets the index that the append below will
  // fill. The returned reference lasts only until a later call adds an entry, since items may then
  // move.
  const auto [it, added] = index_.try_emplace(relationship, items.size());
  if (added) items.emplace_back(relationship, std::vector<uint32_t>());
  return items[it->second].second;
}

bool Relationships::Decode(std::string_view block, bool foreign) {
  items.clear();
  index_.clear();
  if (block.empty()) return true;
  WireReader in(block, foreign);
  uint32_t tag = 0;
  uint32_t count = 0;
  if (!in.Word(&tag) || tag != kRelationshipTag || !in.Word(&count)) return false;
  // An entry takes at least 8 bytes, its relationship and its successor count, so 20 bytes left
  // allow at most 2.
  if (count > in.Left() / 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t relationship = 0;
    uint32_t successors = 0;
    std::vector<uint32_t> oids;
    if (!in.Word(&relationship) || !in.Word(&successors) || !in.Words(successors, &oids)) return false;
    // A relationship that appears twice in the block has its lists joined. A failure part way
    // leaves the entries read so far.
    auto& list = Of(relationship);
    list.insert(list.end(), oids.begin(), oids.end());
  }
  return in.AtEnd();
}

std::string Relationships::Encode(bool foreign) const {
  std::string out;
  uint32_t count = 0;
  // Empty lists are not written, so they must not be counted either.
  for (const auto& item : items) count += item.second.empty() ? 0 : 1;
  AppendWord(&out, kRelationshipTag, foreign);
  AppendWord(&out, count, foreign);
  for (const auto& [relationship, oids] : items) {
    if (oids.empty()) continue;
    AppendWord(&out, relationship, foreign);
    AppendWord(&out, static_cast<uint32_t>(oids.size()), foreign);
    for (uint32_t oid : oids) AppendWord(&out, oid, foreign);
  }
  return out;
}

bool ApplyRelationshipOp(Relationships* relationships, uint8_t op, uint32_t relationship,
                         const std::vector<uint32_t>& oids) {
  // Creates an empty list if there is none, even for a removal or an unknown op; Encode leaves
  // such a list out.
  std::vector<uint32_t>& list = relationships->Of(relationship);
  switch (op) {
    case kOpAppendOrdered:
    case kOpAdd:
      list.insert(list.end(), oids.begin(), oids.end());
      return true;
    case kOpReplaceOrdered:
      list = oids;
      return true;
    case kOpRemoveOrdered:
    case kOpRemove: {
      // Removal without any oids clears the whole list.
      if (oids.empty()) {
        list.clear();
        return true;
      }
      // Counts how often each oid is to go, so duplicates are removed one for one from the front:
      // taking 5, 5 from 5, 7, 5, 5 leaves 7, 5.
      std::unordered_map<uint32_t, uint32_t> to_remove;
      for (uint32_t oid : oids) ++to_remove[oid];
      size_t kept = 0;
      for (const uint32_t oid : list) {
        const auto it = to_remove.find(oid);
        if (it != to_remove.end() && it->second != 0) {
          --it->second;
          continue;
        }
        // Survivors move forward in place and keep their order; kept never passes the element
        // being read.
        list[kept++] = oid;
      }
      list.resize(kept);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kvs
