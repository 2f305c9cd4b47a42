// Bounded reading of section data and relationship blocks.
#include "wire_sections.h"

#include <algorithm>
#include <cstring>

namespace kvs {

// Copies checked reads into strings and vectors the caller owns, turns relationship blocks into
// lists and back, and applies change operations to those lists. Decode fills a Relationships
// through a WireReader, a RelationshipEditor alters its lists in place, and Encode writes them
// out. Removed entries may stay in a list, only marked in the editor, so the lists are to be read
// after Finish or the editor's destruction.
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
  // Checked before the resize, so a huge count in short data allocates nothing and leaves `out` as
  // it was.
  if (!HasWords(count)) return false;
  out->resize(count);
  return Words(count, out->data());
}

// The copy includes the tag word. A refusal does not rewind the reader: a block with another tag
// has already been passed whole.
bool WireReader::SizedBlock(uint32_t tag, std::string* block) {
  std::string_view bytes;
  if (!SizedBlock(tag, &bytes)) return false;
  block->assign(bytes);
  return true;
}

std::vector<uint32_t>& Relationships::Of(uint32_t relationship) {
  // The index holds positions, not pointers, because adding a relationship may move the items. For
  // the same reason a returned reference holds only until another relationship is added.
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
  // Each relationship takes at least two words, so with 20 bytes left a count of 3 is refused at
  // once (20 / 8 = 2).
  if (count > in.Left() / 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t relationship = 0;
    uint32_t successors = 0;
    std::vector<uint32_t> oids;
    if (!in.Word(&relationship) || !in.Word(&successors) || !in.Words(successors, &oids)) return false;
    // An identifier that comes twice in the block has its successors joined in one list. On a
    // later failure, what was decoded so far stays in the items.
    auto& list = Of(relationship);
    list.insert(list.end(), oids.begin(), oids.end());
  }
  return in.AtEnd();
}

std::string Relationships::Encode(bool foreign) const {
  std::string out;
  uint32_t count = 0;
  // The count goes out ahead of the entries, so it must leave out the same empty lists the loop
  // below skips, or Decode would refuse the block.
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

RelationshipEditor::Edit* RelationshipEditor::FindEdit(uint32_t relationship) {
  const auto found = edits_.find(relationship);
  if (found == edits_.end()) return nullptr;
  // The list is found again each time: another list made meanwhile may have moved it.
  found->second.oids = &relationships_->Of(relationship);
  return &found->second;
}

bool RelationshipEditor::Apply(uint8_t op, uint32_t relationship, const std::vector<uint32_t>& oids) {
  if (op < kOpAppendOrdered || op > kOpRemove) return false;
  // A list is edited through an index only from its first remove on; before that an
  // operation changes it in place.
  Edit* edit = FindEdit(relationship);
  const bool removes = (op == kOpRemove || op == kOpRemoveOrdered) && !oids.empty();
  if (edit == nullptr && removes) {
    edit = &edits_[relationship];
    edit->oids = &relationships_->Of(relationship);
    Index(*edit);
  }
  if (edit == nullptr) {
    std::vector<uint32_t>& list = relationships_->Of(relationship);
    // Reached by a replacement and by a remove that names no successors; of these, only the
    // replacement then inserts.
    if (op != kOpAppendOrdered && op != kOpAdd) list.clear();
    if (op != kOpRemove && op != kOpRemoveOrdered) list.insert(list.end(), oids.begin(), oids.end());
    return true;
  }
  if (removes) {
    for (uint32_t oid : oids) RemoveFirst(*edit, oid);
    // With 5 positions, 5 / 2 = 2, so the third removal compacts. Waiting for that share spreads
    // the cost of rebuilding the index over many removals.
    if (edit->removed > edit->oids->size() / 2) Compact(*edit);
    return true;
  }
  if (op == kOpAppendOrdered || op == kOpAdd) {
    Append(*edit, oids);
    return true;
  }
  // Replaced, or emptied: nothing of the index is left to keep.
  std::vector<uint32_t>* list = edit->oids;
  // This destroys what `edit` points to, hence the list pointer taken before. A later remove
  // indexes the new contents afresh.
  edits_.erase(relationship);
  list->assign(oids.begin(), oids.end());
  return true;
}

void RelationshipEditor::Append(Edit& edit, const std::vector<uint32_t>& oids) {
  std::vector<uint32_t>& list = *edit.oids;
  for (uint32_t oid : oids) {
    {
      const uint32_t at = static_cast<uint32_t>(list.size());
      edit.gone.push_back(false);
      edit.next.push_back(kNone);
      // A successor whose occurrences are all gone has no entry: it starts afresh.
      const auto [found, added] = edit.where.try_emplace(oid, Occurrences{at, at});
      if (!added) {
        edit.next[found->second.last] = at;
        found->second.last = at;
      }
    }
    list.push_back(oid);
  }
}

void RelationshipEditor::RemoveFirst(Edit& edit, uint32_t oid) {
  const auto found = edit.where.find(oid);
  if (found == edit.where.end() || found->second.first == kNone) return;
  const uint32_t at = found->second.first;
  edit.gone[at] = true;
  ++edit.removed;
  // In the list 7, 9, 7 the entry for 7 starts as first 0, last 2, with next[0] = 2. One removal
  // marks position 0 and moves first to 2; a second marks position 2, finds kNone and drops the
  // entry.
  found->second.first = edit.next[at];
  if (found->second.first == kNone) edit.where.erase(found);
}

void RelationshipEditor::Index(Edit& edit) {
  const std::vector<uint32_t>& list = *edit.oids;
  edit.gone.assign(list.size(), false);
  edit.next.assign(list.size(), kNone);
  edit.where.clear();
  edit.where.reserve(list.size());
  for (uint32_t at = 0; at < list.size(); ++at) {
    const auto [found, added] = edit.where.try_emplace(list[at], Occurrences{at, at});
    if (!added) {
      edit.next[found->second.last] = at;
      found->second.last = at;
    }
  }
  edit.removed = 0;
}

// Drops the gone entries and indexes what is left.
void RelationshipEditor::Compact(Edit& edit) {
  DropGone(edit);
  Index(edit);
}

// Closes the gaps in place, keeping the order; `kept` never passes `at`, so no unread entry is
// overwritten. Positions shift, so the caller must then rebuild the index or discard the edit.
void RelationshipEditor::DropGone(Edit& edit) {
  if (edit.removed == 0) return;
  std::vector<uint32_t>& list = *edit.oids;
  size_t kept = 0;
  for (size_t at = 0; at < list.size(); ++at) {
    if (!edit.gone[at]) list[kept++] = list[at];
  }
  list.resize(kept);
  edit.removed = 0;
}

void RelationshipEditor::Finish() {
  for (auto& [relationship, edit] : edits_) {
    // Looked up again because lists added since the edit's last use may have moved this one.
    edit.oids = &relationships_->Of(relationship);
    DropGone(edit);
  }
  edits_.clear();
}

bool ApplyRelationshipOp(Relationships* relationships, uint8_t op, uint32_t relationship,
                         const std::vector<uint32_t>& oids) {
  // The editor's destructor runs Finish before the caller gets the result, so no marked entries
  // remain in the list.
  RelationshipEditor editor(relationships);
  return editor.Apply(op, relationship, oids);
}

}  // namespace kvs
