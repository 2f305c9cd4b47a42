// The importer's records: the document-oid table, the run's created objects, parsed
// objects and their list, and the statistics.
#include <algorithm>
#include <cstdlib>

#include "kvxml/importer.h"

namespace {

// Room the document-oid table starts with at most, whatever the document announces.
constexpr size_t kMaxInitialOidRoom = 4096;

}  // namespace

XMLOidTable::XMLOidTable(int32_t expected) {
  // A negative count must become 0 before the cast, or it would turn into a huge size. An
  // announced 10000 reserves 4096, and the map grows from there as needed.
  const size_t wanted = expected > 0 ? static_cast<size_t>(expected) : 0;
  map_.reserve(std::min(wanted, kMaxInitialOidRoom));
}

bool XMLOidTable::Find(int64_t document_oid, KvOid* object) const {
  const auto found = map_.find(document_oid);
  if (found == map_.end()) return false;
  *object = found->second;
  return true;
}

bool XMLOidTable::Insert(int64_t document_oid, KvOid object) {
  // The first object stays for a repeated oid. The repeat is not journaled, so a rollback cannot
  // erase an entry that an earlier batch made.
  if (!map_.emplace(document_oid, object).second) return false;
  journal_.push_back(document_oid);
  return true;
}

void XMLOidTable::RollbackBatch() {
  for (int64_t document_oid : journal_) map_.erase(document_oid);
  journal_.clear();
}

void XMLCreatedObjects::Note(KvOid object, bool by_reference) {
  const auto found = waiting_.find(object);
  // Journals the state before the change, so it must come before the assignment below, which would
  // make each object look as if it had existed.
  journal_.push_back({object, found != waiting_.end(), found != waiting_.end() && found->second});
  waiting_[object] = by_reference;
}

bool XMLCreatedObjects::ClaimReferenced(KvOid object) {
  const auto found = waiting_.find(object);
  // Succeeds once for an object made by reference: the claim sets its flag to false, so a second
  // claim fails until the object is noted by reference again or the claim is rolled back.
  if (found == waiting_.end() || !found->second) return false;
  journal_.push_back({object, true, true});
  found->second = false;
  return true;
}

KvOid XMLCreatedObjects::LastMadeInBatch() const {
  for (auto change = journal_.rbegin(); change != journal_.rend(); ++change) {
    // Claims and repeated notes have existed set and are skipped; the result is the newest object
    // that was not in the map before, or 0 when there is none.
    if (!change->existed) return change->object;
  }
  return 0;
}

bool XMLCreatedObjects::Waiting(KvOid object) const {
  const auto found = waiting_.find(object);
  return found != waiting_.end() && found->second;
}

void XMLCreatedObjects::RollbackBatch() {
  // Newest change first. For an object noted by reference and then claimed, undoing the claim
  // restores true and undoing the note erases it; in the other order the erased entry would come
  // back.
  for (auto change = journal_.rbegin(); change != journal_.rend(); ++change) {
    if (change->existed) {
      waiting_[change->object] = change->waiting;
    } else {
      waiting_.erase(change->object);
    }
  }
  journal_.clear();
}

void XMLCreatedObjects::Clear() {
  waiting_.clear();
  journal_.clear();
}

void XMLRunObjects::BeginBatch() {
  // The document-oid table is optional; the created objects take part in each batch regardless.
  if (oid_table) oid_table->BeginBatch();
  created.BeginBatch();
}

void XMLRunObjects::RollbackBatch() {
  if (oid_table) oid_table->RollbackBatch();
  created.RollbackBatch();
}

const XMLKeyDeclaration* XMLDocument::KeyFor(KvOid attribute) const {
  for (int i = 0; i < key_count; ++i) {
    if (keys[i].attribute == attribute) return &keys[i];
  }
  return nullptr;
}

void XMLValue::AddTagAttribute(const std::string& attribute_name, const std::string& value) {
  // The basic type goes into its own fields and also into the list. If it is repeated, the last
  // value wins in basic_type, while FindTagAttribute returns the first of that spelling.
  if (kvxml::EqualsNoCase(attribute_name, kvxml::kAttrBasicType)) {
    has_basic_type = true;
    basic_type = value;
  }
  tag_attributes.push_back({attribute_name, value});
}

const std::string* XMLValue::FindTagAttribute(const char* attribute_name) const {
  for (const XMLTagAttribute& attribute : tag_attributes) {
    // Compares the exact spelling, case included. The pointer leads into tag_attributes, so adding
    // an attribute may invalidate it.
    if (attribute.name == attribute_name) return &attribute.value;
  }
  return nullptr;
}

int64_t XMLObject::document_oid() const {
  for (const XMLTagAttribute& attribute : tag_attributes) {
    // Text that starts with no number gives 0, the same result as having no such attribute.
    if (attribute.name == kvxml::kAttrOid) return strtoll(attribute.value.c_str(), nullptr, 10);
  }
  return 0;
}

XMLObject* XMLObjectList::at(int index) const {
  return index >= 0 && index < count() ? objects_[index].get() : nullptr;
}

bool XMLObjectList::Add(std::unique_ptr<XMLObject> object) {
  // When the list is full the object is destroyed with the parameter, as the caller has already
  // given it up.
  if (count() >= capacity_) return false;
  objects_.push_back(std::move(object));
  return true;
}

// Leaves links_left_out and left_out_names as they are; the export run clears those itself.
void XMLImportStats::Reset() {
  objects_read = 0;
  objects_created = 0;
  elements_read = 0;
  objects_applied = 0;
  parsed_ids.clear();
  created_ids.clear();
  elements_skipped = 0;
  skipped_names.clear();
  made_for_references = 0;
  import_state = 1;
}

void XMLImportStats::NoteName(const std::string& name, std::vector<std::string>* names) {
  // Once the list is full new names are dropped, but the callers' counts go on rising, so a count
  // can exceed the number of names.
  if (names->size() >= kMaxSkippedNames) return;
  if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
}

void XMLImportStats::NoteSkipped(const std::string& name) {
  ++elements_skipped;
  NoteName(name, &skipped_names);
}

void XMLImportStats::NoteLeftOut(const std::string& name) {
  ++links_left_out;
  NoteName(name, &left_out_names);
}
