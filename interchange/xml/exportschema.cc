// The schema as an export reads it.
#include "exportschema.h"

#include "kvxml/status.h"
#include "schemainfo.h"

namespace kvxml {

namespace {

KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

// The members a class lists through `list` (attributes or relationships), each with its
// name and what `more` adds.
template <typename Member, typename More>
KvStatus Members(KvStatus (*list)(KvSize*, KvOid**, KvOid), KvOid class_oid, std::vector<Member>* out, More more) {
  // The identifiers are copied into a vector first, so the client's own array is already freed
  // when the names are read.
  std::vector<KvOid> oids;
  KvStatus status = ClientIdentifiers([&](KvSize* n, KvOid** o) { return list(n, o, class_oid); }, &oids);
  for (size_t i = 0; KV_STS_SUCCESS(status) && i < oids.size(); ++i) {
    Member member;
    member.oid = oids[i];
    status = Client(SchemaName(oids[i], &member.name));
    if (KV_STS_SUCCESS(status)) status = more(&member);
    // The member is added even when its name or `more` failed. The loop then ends with the error,
    // and ExportSchema::Class throws the half-read class away.
    out->push_back(std::move(member));
  }
  return status;
}

}  // namespace

// The copy has to come before KvMFree, and *out is cleared before the status is looked at, so a
// failed call leaves it empty rather than with old contents.
KvStatus ClientIdentifiers(const std::function<KvStatus(KvSize*, KvOid**)>& call, std::vector<KvOid>* out) {
  KvSize count = 0;
  KvOid* oids = nullptr;
  const KvStatus status = call(&count, &oids);
  out->clear();
  if (ClientOk(status) && oids != nullptr) out->assign(oids, oids + count);
  KvMFree(oids);
  return Client(status);
}

// Returns the stored class when there is one, and otherwise reads name, attributes and
// relationships in that order, stopping at the first failure.
KvStatus ExportSchema::Class(KvOid class_oid, ExportClass** out) {
  auto found = classes_.find(class_oid);
  if (found != classes_.end()) {
    *out = found->second.get();
    return STS_KVXML_SUCCESS;
  }
  auto cls = std::make_unique<ExportClass>();
  cls->oid = class_oid;
  KvStatus status = Client(SchemaName(class_oid, &cls->name));
  if (KV_STS_SUCCESS(status)) {
    status = Members(Kv_MGetAllAttributes, class_oid, &cls->attributes,
                     [](ExportAttribute* attribute) { return Client(AttributeIsUtf16(attribute->oid, &attribute->utf16)); });
  }
  if (KV_STS_SUCCESS(status)) {
    status = Members(Kv_MGetAllRelationships, class_oid, &cls->relationships,
                     [](ExportRelationship*) { return STS_KVXML_SUCCESS; });
  }
  // A class that could not be read completely is not stored, so the next request reads it again
  // from the start.
  if (!KV_STS_SUCCESS(status)) return status;
  *out = cls.get();
  // The raw pointer is taken before the move, which empties `cls`. It stays valid when the map
  // grows, because the map holds the class through a unique_ptr and moves only that.
  classes_.emplace(class_oid, std::move(cls));
  return STS_KVXML_SUCCESS;
}

// Looks once and keeps the result in the class. If the second of three attributes has a
// dictionary, entry_attribute goes from -2 to 1, the loop ends, and later calls go straight to the
// return.
KvStatus ExportSchema::EntryAttribute(ExportClass* cls, const ExportAttribute** out) {
  for (size_t i = 0; cls->entry_attribute == -2 && i < cls->attributes.size(); ++i) {
    std::vector<KvOid> dictionaries;
    const KvStatus status = ClientIdentifiers(
        [&](KvSize* n, KvOid** o) { return KvMGetSuccessors(n, o, cls->attributes[i].oid, "KvEntryPoint"); },
        &dictionaries);
    // The index is still -2 here, so a later call searches again instead of taking the failure for
    // "none".
    if (!KV_STS_SUCCESS(status)) return status;
    if (!dictionaries.empty()) cls->entry_attribute = static_cast<int>(i);
  }
  if (cls->entry_attribute == -2) cls->entry_attribute = -1;
  *out = cls->entry_attribute >= 0 ? &cls->attributes[cls->entry_attribute] : nullptr;
  return STS_KVXML_SUCCESS;
}

KvStatus ExportSchema::ClassOf(KvOid object, ExportClass** out) {
  KvOid class_oid = 0;
  const KvStatus status = Client(KvGetObjectClass(&class_oid, object));
  return KV_STS_SUCCESS(status) ? Class(class_oid, out) : status;
}

}  // namespace kvxml
