// Keys of existing instances, read through the store.
#include "instance_keys.h"

#include <algorithm>
#include <set>

#include "kvs_errors.h"
#include "meta_schema_positions.h"
#include "wire_sections.h"

namespace kvs {

// Order comes from `classes` and then from the sort within each class, so the list as a whole need
// not ascend by object id. When the store fails partway, `objects` keeps what earlier classes
// gave, so use it only on success.
KvStatus InstanceSource::Instances(const std::vector<kvstore::Oid>& classes,
                                   std::vector<std::pair<kvstore::Oid, kvstore::Oid>>* objects) const {
  objects->clear();
  std::set<kvstore::Oid> seen;
  for (const kvstore::Oid class_id : classes) {
    // A class id of 0 names no class, and a repeated one would give its instances, and later their
    // entries, twice: {7, 0, 7, 3} reads class 7, then 3.
    if (class_id == 0 || !seen.insert(class_id).second) continue;
    std::vector<kvstore::Oid> oids;
    const KvStatus status = store.ClassInstances(view, class_id, &oids);
    if (!KV_STS_SUCCESS(status)) return status;
    std::sort(oids.begin(), oids.end());
    for (const kvstore::Oid oid : oids) objects->emplace_back(oid, class_id);
  }
  return STS_SS_NORMAL;
}

// A failed read returns the store's own status, which lets RelationshipCardinality tell an absent
// object from other failures.
KvStatus InstanceSource::Values(kvstore::Oid oid, AttributeValues* values) const {
  kvstore::StoredObject object;
  const KvStatus status = store.ReadObject(view, oid, &object);
  if (!KV_STS_SUCCESS(status)) return status;
  return DecodeAttributeBlock(object.attributes, foreign, values) ? STS_SS_NORMAL
                                                                  : Failure(STS_KVS_DATABASEDAMAGED);
}

// The reader captures `this`, so it must not be used after the InstanceSource is gone.
LargeValueReader InstanceSource::Large() const {
  return [this](uint32_t id, uint32_t bytes, std::string* data) {
    uint64_t total = 0;
    const KvStatus status = store.ReadLargeValue(view, id, 0, bytes, data, &total);
    // A short read counts as a failure, so a list is never keyed from part of its elements.
    return KV_STS_SUCCESS(status) && data->size() == bytes;
  };
}

KvStatus ExistingIndexEntries(const InstanceSource& source, const std::vector<kvstore::Oid>& classes,
                              const std::vector<uint32_t>& criteria, const kvs_key_dsc& dsc,
                              std::vector<kvstore::IndexEntry>* entries) {
  entries->clear();
  std::vector<std::pair<kvstore::Oid, kvstore::Oid>> objects;
  KvStatus status = source.Instances(classes, &objects);
  if (!KV_STS_SUCCESS(status)) return status;
  const LargeValueReader large = source.Large();
  for (const auto& [oid, class_id] : objects) {
    AttributeValues values;
    status = source.Values(oid, &values);
    if (!KV_STS_SUCCESS(status)) return status;
    // One object may give several entries or none: a list of two distinct elements beside a single
    // integer gives two, and an absent criterion gives none.
    for (std::string& key : IndexKeysOf(values, criteria, dsc, source.foreign, large)) {
      entries->push_back(kvstore::IndexEntry{std::move(key), oid, class_id});
    }
  }
  return STS_SS_NORMAL;
}

KvStatus ExistingEntryPointEntries(const InstanceSource& source, uint32_t attribute,
                                   const kvstore::EntryPointOptions& options,
                                   std::vector<kvstore::EntryPointEntry>* entries) {
  entries->clear();
  std::vector<std::pair<kvstore::Oid, kvstore::Oid>> objects;
  KvStatus status = source.Instances(options.classes, &objects);
  if (!KV_STS_SUCCESS(status)) return status;
  const LargeValueReader large = source.Large();
  for (const auto& [oid, class_id] : objects) {
    AttributeValues values;
    status = source.Values(oid, &values);
    if (!KV_STS_SUCCESS(status)) return status;
    const auto found = values.find(attribute);
    // An object without the attribute gets no entry, unlike one holding a stored null, for which
    // maker 0 gives the key "null".
    if (found == values.end()) continue;
    for (std::string& key : EntryPointKeysOf(found->second, static_cast<int>(options.make_entry_kind),
                                             static_cast<int>(options.encoding), options.case_sensitive,
                                             source.foreign, large)) {
      // The class comes before the object here, the reverse of IndexEntry; both are Oids, so the
      // compiler would accept a swap.
      entries->push_back(kvstore::EntryPointEntry{std::move(key), class_id, oid});
    }
  }
  return STS_SS_NORMAL;
}

KvStatus RelationshipCardinality(const InstanceSource& source, const std::vector<kvstore::Oid>& predefined,
                                 uint32_t relationship, int32_t* least, int32_t* most) {
  *least = 0;
  *most = 0;
  // Both results are already 0 here, so each early return below leaves the relationship unbounded.
  if (relationship == 0) return STS_SS_NORMAL;
  if (predefined.size() <= kMetaCardinality) return Failure(STS_KVS_DATABASEDAMAGED);
  AttributeValues values;
  const KvStatus status = source.Values(relationship, &values);
  if (status == STS_KVS_OBJNOTFOUND) return STS_SS_NORMAL;
  if (!KV_STS_SUCCESS(status)) return status;
  const auto found = values.find(predefined[kMetaCardinality]);
  // A list's type code is its element's plus one: 46 for an integer, 47 for a list of them.
  if (found == values.end() || found->second.type != attribute_type::kInteger + 1) return STS_SS_NORMAL;
  std::string pair;
  uint32_t count = 0;
  if (!ListElements(found->second.body, source.foreign, source.Large(), 4, &pair, &count)) {
    return Failure(STS_KVS_DATABASEDAMAGED);
  }
  if (count != 2) return STS_SS_NORMAL;
  // ListElements leaves the elements in stored order, so the reader still needs `foreign`.
  WireReader in(pair, source.foreign);
  // Words are read unsigned and then cast, so a stored 0xFFFFFFFF becomes -1 and is raised to 0:
  // the pair (1, -1) gives a least of 1 and no upper bound.
  uint32_t low = 0;
  uint32_t high = 0;
  if (!in.Word(&low) || !in.Word(&high)) return Failure(STS_KVS_DATABASEDAMAGED);
  *least = std::max(static_cast<int32_t>(low), 0);
  *most = std::max(static_cast<int32_t>(high), 0);
  return STS_SS_NORMAL;
}

}  // namespace kvs
