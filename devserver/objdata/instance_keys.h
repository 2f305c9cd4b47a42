// Keys of the instances a class already has, for an index or entry-point
// dictionary made over it, and the stored values of those instances that
// relationship building matches.
#ifndef KVS_INSTANCE_KEYS_H
#define KVS_INSTANCE_KEYS_H

#include <cstdint>
#include <vector>

#include "attribute_keys.h"
#include "kvstore/store.h"

namespace kvs {

// Where instances are read and how their stored words are ordered.
struct InstanceSource {
  const kvstore::Store& store;
  kvstore::ReadView view;
  bool foreign;

  // The own instances of `classes` in class order, each ascending; each
  // class once.
  KvStatus Instances(const std::vector<kvstore::Oid>& classes,
                     std::vector<std::pair<kvstore::Oid, kvstore::Oid>>* objects) const;
  // An instance's decoded attribute values; KVS DATABASEDAMAGED for a
  // damaged stored block.
  KvStatus Values(kvstore::Oid oid, AttributeValues* values) const;
  LargeValueReader Large() const;
};

// The least and most successors `relationship` allows, from its stored cardinality read as
// the client reads it: anything but a list of two integers sets no bound, and so does a
// relationship the store holds no object of. 0 on either side is no bound (a stored most of
// 0 or less is none). `predefined` is the store's meta-schema objects by position. KVS
// DATABASEDAMAGED for a damaged list or a meta-schema without the cardinality.
KvStatus RelationshipCardinality(const InstanceSource& source, const std::vector<kvstore::Oid>& predefined,
                                 uint32_t relationship, int32_t* least, int32_t* most);

// The index entries of the existing instances of `classes`, in the order of
// Instances().
KvStatus ExistingIndexEntries(const InstanceSource& source, const std::vector<kvstore::Oid>& classes,
                              const std::vector<uint32_t>& criteria, const kvs_key_dsc& dsc,
                              std::vector<kvstore::IndexEntry>* entries);

// The entry-point entries of the existing instances of the dictionary's
// classes for `attribute`.
KvStatus ExistingEntryPointEntries(const InstanceSource& source, uint32_t attribute,
                                   const kvstore::EntryPointOptions& options,
                                   std::vector<kvstore::EntryPointEntry>* entries);

}  // namespace kvs

#endif
