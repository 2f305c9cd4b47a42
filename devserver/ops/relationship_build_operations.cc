// Relationships built from key values: every instance of one set of classes
// is linked to the instance of another whose key attributes hold the same
// values (a primary and a foreign key), or the pairs that instances of a
// link class name through two keys are linked (many to many). Both sides of
// a link are written, the relationship on the side of the class that
// declares it and its inverse on the other.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "call_arrays.h"
#include "instance_keys.h"
#include "kvs_errors.h"
#include "meta_schema_positions.h"
#include "object_call_support.h"
#include "operations.h"
#include "server.h"
#include "wire_sections.h"

namespace kvs {

namespace {

constexpr uint32_t kRowWords = 6;  // key rows: attribute, basic type, size, encoding, u64 0

using Instances = std::vector<std::pair<kvstore::Oid, kvstore::Oid>>;

// The key of an object over some attributes: each attribute's key bytes with
// their length in front, so that no two different tuples read the same.
// False when one attribute has no value with a key.
bool KeyOf(const InstanceSource& source, kvstore::Oid oid, const std::vector<uint32_t>& attributes,
           std::string* key, KvStatus* status) {
  AttributeValues values;
  *status = source.Values(oid, &values);
  if (!KV_STS_SUCCESS(*status)) return false;
  key->clear();
  for (const uint32_t attribute : attributes) {
    const auto found = values.find(attribute);
    if (found == values.end()) return false;
    const std::vector<std::string> keys = ValueKeys(found->second, source.foreign, source.Large());
    if (keys.empty()) return false;
    const uint32_t length = static_cast<uint32_t>(keys.front().size());
    key->append(reinterpret_cast<const char*>(&length), 4);
    *key += keys.front();
  }
  return true;
}

// Objects of `classes` by key; the first object of a key wins.
KvStatus KeyMap(const InstanceSource& source, const std::vector<kvstore::Oid>& classes,
                const std::vector<uint32_t>& attributes, std::map<std::string, kvstore::Oid>* map) {
  Instances objects;
  KvStatus status = source.Instances(classes, &objects);
  if (!KV_STS_SUCCESS(status)) return status;
  for (const auto& [oid, class_id] : objects) {
    std::string key;
    if (KeyOf(source, oid, attributes, &key, &status)) {
      map->emplace(std::move(key), oid);
    } else if (!KV_STS_SUCCESS(status)) {
      return status;
    }
  }
  return STS_SS_NORMAL;
}

// What one build call asks for, with the words of its arrays in host order.
struct Build {
  std::shared_ptr<kvstore::Transaction> txn;
  std::vector<kvstore::Oid> first_classes;
  std::vector<kvstore::Oid> second_classes;
  std::vector<uint32_t> rows;  // kRowWords per row
  uint32_t relationship = 0;
  uint32_t inverse = 0;
  int64_t wait_ms = -1;
  bool foreign = false;
  // The most successors the relationship and its inverse may hold; 0 for no bound.
  int32_t relationship_max = 0;
  int32_t inverse_max = 0;

  // Both sides' classes.
  std::vector<kvstore::Oid> Classes() const {
    std::vector<kvstore::Oid> classes = first_classes;
    classes.insert(classes.end(), second_classes.begin(), second_classes.end());
    return classes;
  }

  std::vector<uint32_t> Attributes(uint32_t from, uint32_t count) const {
    std::vector<uint32_t> out;
    for (uint32_t i = from; i < from + count; ++i) out.push_back(rows[i * kRowWords]);
    return out;
  }
};

KvStatus ReadBuild(ServerCall& call, uint32_t relationship_index, uint32_t rows_index, Build* build) {
  KvStatus status = WritableTransaction(call, call.Value(0), &build->txn);
  if (!KV_STS_SUCCESS(status)) return status;
  std::vector<uint32_t> first;
  std::vector<uint32_t> second;
  if (!InWords(call, 1, call.Value(2), &first) || !InWords(call, 3, call.Value(4), &second)) {
    return STS_KVS_INVNUMIDS;
  }
  const uint64_t row_words = static_cast<uint64_t>(call.Value(rows_index + 1)) * kRowWords;
  if (row_words == 0 || row_words > UINT32_MAX ||
      !InWords(call, rows_index, static_cast<uint32_t>(row_words), &build->rows)) {
    return STS_KVS_INVNUMIDS;
  }
  build->first_classes.assign(first.begin(), first.end());
  build->second_classes.assign(second.begin(), second.end());
  build->relationship = call.Value(relationship_index);
  build->inverse = call.Value(relationship_index + 1);
  if (build->relationship == 0) return STS_KVS_NULLOBJID;
  build->foreign = ForeignOrder(call);
  return STS_SS_NORMAL;
}

// Whether the relationship is declared by one of the second classes (else
// the first classes hold it).
KvStatus DeclaredBySecond(const kvstore::Store& store, const Build& build, bool* second) {
  *second = false;
  const kvstore::ReadView view = kvstore::ReadView::Of(*build.txn);
  std::vector<kvstore::Oid> predefined;
  KvStatus status = store.MetaSchemaIds(view, &predefined);
  if (!KV_STS_SUCCESS(status)) return status;
  if (predefined.size() <= kMetaRelationshipOf) return Failure(STS_KVS_DATABASEDAMAGED);
  kvstore::StoredObject object;
  status = store.ReadObject(view, build.relationship, &object);
  if (!KV_STS_SUCCESS(status)) return status;
  Relationships relationships;
  if (!relationships.Decode(object.relationships, build.foreign)) return Failure(STS_KVS_DATABASEDAMAGED);
  const std::vector<uint32_t>& owners = relationships.Of(predefined[kMetaRelationshipOf]);
  auto among = [&owners](const std::vector<kvstore::Oid>& classes) {
    return std::any_of(owners.begin(), owners.end(), [&classes](uint32_t c) {
      return std::find(classes.begin(), classes.end(), c) != classes.end();
    });
  };
  *second = among(build.second_classes) && !among(build.first_classes);
  return STS_SS_NORMAL;
}

// Reads the bounds of the build's relationship and of its inverse: a build never gives
// an object more successors than its relationship allows.
KvStatus ReadBounds(const InstanceSource& source, Build* build) {
  std::vector<kvstore::Oid> predefined;
  KvStatus status = source.store.MetaSchemaIds(source.view, &predefined);
  if (!KV_STS_SUCCESS(status)) return status;
  int32_t least = 0;
  status = RelationshipCardinality(source, predefined, build->relationship, &least, &build->relationship_max);
  if (KV_STS_SUCCESS(status)) {
    status = RelationshipCardinality(source, predefined, build->inverse, &least, &build->inverse_max);
  }
  return status;
}

// Adds `successor` to `oid`'s relationship unless it is there already (only checks, with
// `write` false). An object that holds `max` successors already (max > 0) gets none:
// INVNUMSUCCS.
KvStatus AddSuccessor(kvstore::Store& store, const Build& build, kvstore::Oid oid, uint32_t relationship,
                      int32_t max, kvstore::Oid successor, bool write = true) {
  if (relationship == 0) return STS_SS_NORMAL;
  kvstore::StoredObject object;
  KvStatus status = store.ReadObject(kvstore::ReadView::Of(*build.txn), oid, &object);
  if (!KV_STS_SUCCESS(status)) return status;
  Relationships relationships;
  if (!relationships.Decode(object.relationships, build.foreign)) return Failure(STS_KVS_DATABASEDAMAGED);
  std::vector<uint32_t>& list = relationships.Of(relationship);
  if (std::find(list.begin(), list.end(), successor) != list.end()) return STS_SS_NORMAL;
  if (max > 0 && list.size() >= static_cast<size_t>(max)) return STS_KVS_INVNUMSUCCS;
  if (!write) return STS_SS_NORMAL;
  list.push_back(successor);
  return store.UpdateRelationships(*build.txn, oid, relationships.Encode(build.foreign), build.wait_ms);
}

// Links a first-class object with a second-class object in both directions. A failure
// names the object it concerns in *failing: the one a link would give too many
// successors, else the second-class object.
KvStatus Link(kvstore::Store& store, const Build& build, bool second_declares, kvstore::Oid first,
              kvstore::Oid second, kvstore::Oid* failing) {
  const kvstore::Oid holder = second_declares ? second : first;
  const kvstore::Oid other = second_declares ? first : second;
  // Both bounds are checked before either side is written.
  KvStatus status = build.inverse_max > 0
                        ? AddSuccessor(store, build, other, build.inverse, build.inverse_max, holder, false)
                        : STS_SS_NORMAL;
  *failing = status == STS_KVS_INVNUMSUCCS ? other : second;
  if (!KV_STS_SUCCESS(status)) return status;
  status = AddSuccessor(store, build, holder, build.relationship, build.relationship_max, other);
  *failing = status == STS_KVS_INVNUMSUCCS ? holder : second;
  if (!KV_STS_SUCCESS(status)) return status;
  status = AddSuccessor(store, build, other, build.inverse, build.inverse_max, holder);
  *failing = status == STS_KVS_INVNUMSUCCS ? other : second;
  return status;
}

// (transaction, first classes, count, second classes, count, relationship,
//  inverse, key rows, row count, caller's argument, lock wait, -> failing
//  object). The first half of the rows names the first classes' key, the
//  second half the second classes'. A link that would give an object more
//  successors than the maximum of its relationship's cardinality stops the
//  build with INVNUMSUCCS naming that object. A second-class object whose key no
//  first-class object holds stops the build with IDXKEYNOTFOUND naming it;
//  one without a key value is left unlinked.
KvStatus BuildRelationships(ServerCall& call) {
  Build build;
  KvStatus status = ReadBuild(call, 5, 7, &build);
  if (!KV_STS_SUCCESS(status)) return status;
  build.wait_ms = LockWaitMs(call, call.Value(10));
  const uint32_t row_count = call.Value(8);
  if (row_count % 2 != 0) return STS_KVS_INVNUMIDS;
  kvstore::Store& store = StoreOf(call);
  kvstore::ReadView view = kvstore::ReadView::Of(*build.txn);
  status = BuildView(call, *build.txn, build.Classes(), build.wait_ms, &view);
  if (!KV_STS_SUCCESS(status)) return status;
  const InstanceSource source{store, view, build.foreign};
  std::map<std::string, kvstore::Oid> first_by_key;
  status = KeyMap(source, build.first_classes, build.Attributes(0, row_count / 2), &first_by_key);
  if (!KV_STS_SUCCESS(status)) return status;
  bool second_declares = false;
  status = DeclaredBySecond(store, build, &second_declares);
  if (KV_STS_SUCCESS(status)) status = ReadBounds(source, &build);
  if (!KV_STS_SUCCESS(status)) return status;
  Instances seconds;
  status = source.Instances(build.second_classes, &seconds);
  if (!KV_STS_SUCCESS(status)) return status;
  const std::vector<uint32_t> second_key = build.Attributes(row_count / 2, row_count / 2);
  for (const auto& [oid, class_id] : seconds) {
    std::string key;
    if (!KeyOf(source, oid, second_key, &key, &status)) {
      if (!KV_STS_SUCCESS(status)) return status;
      continue;
    }
    const auto match = first_by_key.find(key);
    if (match == first_by_key.end()) {
      call.SetInt(11, oid);
      return STS_KVS_IDXKEYNOTFOUND;
    }
    kvstore::Oid failing = 0;
    status = Link(store, build, second_declares, match->second, oid, &failing);
    if (!KV_STS_SUCCESS(status)) {
      call.SetInt(11, failing);
      return Answer(status);
    }
  }
  call.SetInt(11, 0);
  return kSuccess;
}

// (transaction, first classes, count, second classes, count, link class,
//  relationship, inverse, key rows, row count, first key's attribute count
//  a, second key's b, caller's argument, lock wait, -> failing object). Rows:
//  a of the first classes, b of the second, then the link class's a and b
//  attributes that hold those keys. A link object whose keys find no pair
//  stops the build with IDXKEYNOTFOUND naming it; a link beyond a maximum
//  stops it as above.
KvStatus BuildManyToMany(ServerCall& call) {
  Build build;
  KvStatus status = ReadBuild(call, 6, 8, &build);
  if (!KV_STS_SUCCESS(status)) return status;
  build.wait_ms = LockWaitMs(call, call.Value(13));
  const uint32_t a = call.Value(10);
  const uint32_t b = call.Value(11);
  if (a == 0 || b == 0 || static_cast<uint64_t>(a) + b > KVS_MAX_KEY_SEGMENTS * 2 ||
      2 * (a + b) != call.Value(9)) {
    return STS_KVS_INVNUMIDS;
  }
  kvstore::Store& store = StoreOf(call);
  std::vector<kvstore::Oid> classes = build.Classes();
  classes.push_back(call.Value(5));
  kvstore::ReadView view = kvstore::ReadView::Of(*build.txn);
  status = BuildView(call, *build.txn, classes, build.wait_ms, &view);
  if (!KV_STS_SUCCESS(status)) return status;
  const InstanceSource source{store, view, build.foreign};
  std::map<std::string, kvstore::Oid> first_by_key;
  std::map<std::string, kvstore::Oid> second_by_key;
  status = KeyMap(source, build.first_classes, build.Attributes(0, a), &first_by_key);
  if (KV_STS_SUCCESS(status))
    status = KeyMap(source, build.second_classes, build.Attributes(a, b), &second_by_key);
  if (!KV_STS_SUCCESS(status)) return status;
  bool second_declares = false;
  status = DeclaredBySecond(store, build, &second_declares);
  if (KV_STS_SUCCESS(status)) status = ReadBounds(source, &build);
  if (!KV_STS_SUCCESS(status)) return status;
  Instances links;
  status = source.Instances({call.Value(5)}, &links);
  if (!KV_STS_SUCCESS(status)) return status;
  const std::vector<uint32_t> link_first = build.Attributes(a + b, a);
  const std::vector<uint32_t> link_second = build.Attributes(2 * a + b, b);
  for (const auto& [oid, class_id] : links) {
    std::string first_key;
    std::string second_key;
    const bool keyed = KeyOf(source, oid, link_first, &first_key, &status) &&
                       KeyOf(source, oid, link_second, &second_key, &status);
    if (!KV_STS_SUCCESS(status)) return status;
    const auto first = keyed ? first_by_key.find(first_key) : first_by_key.end();
    const auto second = keyed ? second_by_key.find(second_key) : second_by_key.end();
    if (first == first_by_key.end() || second == second_by_key.end()) {
      call.SetInt(14, oid);
      return STS_KVS_IDXKEYNOTFOUND;
    }
    kvstore::Oid failing = 0;
    status = Link(store, build, second_declares, first->second, second->second, &failing);
    if (!KV_STS_SUCCESS(status)) {
      call.SetInt(14, status == STS_KVS_INVNUMSUCCS ? failing : oid);
      return Answer(status);
    }
  }
  call.SetInt(14, 0);
  return kSuccess;
}

}  // namespace

void RegisterRelationshipBuildOperations(OperationTable* table) {
  table->Set(kvrpc::kOp_kvs_mob_build_rels, &BuildRelationships);
  table->Set(kvrpc::kOp_kvs_mob_build_m2m_rels, &BuildManyToMany);
}

}  // namespace kvs
