// Parsed objects written into the database.
#include "apply.h"

#include <algorithm>
#include <vector>

#include "convert.h"
#include "exportschema.h"
#include "keys.h"
#include "links.h"
#include "kvxml/status.h"

namespace kvxml {

namespace {

KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

// Keeps preallocated identifiers at hand: when the client holds none, asks for a batch
// of the client's most identifiers per call (at least the objects read so far), bounded
// by the document's `prealloc`. Without `prealloc` nothing is preallocated.
KvStatus Preallocate(XMLApplyContext& context, const XMLDocument& document) {
  if (document.prealloc <= 0) return STS_KVXML_SUCCESS;
  if (context.prealloc_batch == 0) {
    int64_t batch = KvGetConfigurationInfo(KV_CONFIG_MAX_OIDS_PER_CALL);
    if (context.stats.objects_read > batch) batch = context.stats.objects_read;
    if (batch > document.prealloc) batch = document.prealloc;
    context.prealloc_batch = static_cast<int32_t>(batch);
  }
  KvSize left = 0;
  KvStatus status = Client(KvNumPreallocatedObjects(&left));
  if (!KV_STS_SUCCESS(status) || left > 0 || context.prealloc_batch <= 0) return status;
  KvSize count = static_cast<KvSize>(context.prealloc_batch);
  return Client(KvPreallocateObjects(&count));
}

// Creates an object of the class; `by_reference` when it is made for a relationship
// element rather than for its own element.
KvStatus Create(XMLApplyContext& context, const ApplyTarget& target, KvOid class_oid, bool by_reference,
                KvOid* object) {
  KvStatus status = Preallocate(context, *target.document);
  if (!KV_STS_SUCCESS(status)) return status;
  status = Client(Kv_CreateObject(object, class_oid));
  if (!KV_STS_SUCCESS(status)) return status;
  target.run->created.Note(*object, by_reference);
  if (by_reference) ++context.stats.made_for_references;
  return status;
}

// True, and the object is no longer counted as made for references alone, when it was
// made for a reference of this run and now meets its own element.
bool Arrived(XMLApplyContext& context, const ApplyTarget& target, KvOid object) {
  if (!target.run->created.ClaimReferenced(object)) return false;
  --context.stats.made_for_references;
  return true;
}

KvStatus WriteValues(XMLApplyContext& context, KvOid object_oid, const XMLObject& object) {
  context.written.push_back(object_oid);
  ObjectValueWriter writer(context, object_oid);
  for (const XMLValue& value : object.values) {
    if (value.has_basic_type) context.any_type_name = value.basic_type;
    const KvStatus status = writer.Write(value);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return writer.Finish();
}

KvStatus ApplyByKey(XMLApplyContext& context, const ApplyTarget& target, const XMLObject& object, bool top,
                    KvOid* result);

// The text a key is looked up by: the value's own text, decoded from the BYTES form.
std::string KeyText(const XMLValue& key) {
  std::string text;
  return DecodeBytesForm(key, &text) == BytesForm::kDecoded ? text : key.text;
}

// Adds `successor` to the relationship unless it is there already (a link made from the
// successor's side, or named twice); the inverse side it changes is noted.
KvStatus AddLink(XMLApplyContext& context, KvOid object, KvOid relationship, KvOid successor) {
  const KvStatus status = Kv_AddSuccessor(object, relationship, successor, KVAPPEND);
  if (status == STS_KORVANE_ALREADYSUCC) return STS_KVXML_SUCCESS;
  if (!ClientOk(status)) return ReportClient(status);
  return NoteInverseSide(context, relationship, successor);
}

KvStatus RemoveLinks(XMLApplyContext& context, KvOid object, KvOid relationship, std::vector<KvOid> successors) {
  if (successors.empty()) return STS_KVXML_SUCCESS;
  KvStatus status = Client(
      Kv_RemoveNumSuccessors(object, relationship, static_cast<KvSize>(successors.size()), successors.data()));
  for (size_t i = 0; KV_STS_SUCCESS(status) && i < successors.size(); ++i) {
    status = NoteInverseSide(context, relationship, successors[i]);
  }
  return status;
}

// The links of an element: each target is found by its key or created, and written. A
// relationship named without an action then holds what the element names for it: the
// successors it does not name are removed, the others stay where they are (their other
// sides untouched) and the missing ones are appended. Links with `append` add their target,
// with `remove` remove it, in document order. The order the element names is noted for an
// ordered relationship.
KvStatus WriteLinks(XMLApplyContext& context, const ApplyTarget& target, KvOid object_oid, const XMLObject& object) {
  std::vector<KvOid> targets(object.links.size());
  for (size_t i = 0; i < object.links.size(); ++i) {
    const KvStatus status = ApplyByKey(context, target, *object.links[i].target, false, &targets[i]);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  // The relationships replaced, each once, with the successors named for them.
  std::vector<std::pair<KvOid, std::vector<KvOid>>> replaced;
  for (size_t i = 0; i < object.links.size(); ++i) {
    const XMLLink& link = object.links[i];
    auto named = std::find_if(replaced.begin(), replaced.end(),
                              [&](const auto& entry) { return entry.first == link.relationship; });
    if (named == replaced.end()) {
      if (link.action != XMLLink::kNone) continue;
      replaced.emplace_back(link.relationship, std::vector<KvOid>());
      named = replaced.end() - 1;
    }
    if (link.action != XMLLink::kRemove) named->second.push_back(targets[i]);
  }
  for (const auto& [relationship, named] : replaced) {
    std::vector<KvOid> current;
    KvStatus status = ClientIdentifiers(
        [&](KvSize* n, KvOid** o) { return Kv_MGetSuccessors(n, o, object_oid, relationship); }, &current);
    std::vector<KvOid> others;
    for (KvOid successor : current) {
      if (std::find(named.begin(), named.end(), successor) == named.end()) others.push_back(successor);
    }
    if (KV_STS_SUCCESS(status)) status = RemoveLinks(context, object_oid, relationship, std::move(others));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  for (size_t i = 0; i < object.links.size(); ++i) {
    const XMLLink& link = object.links[i];
    const KvStatus status = link.action == XMLLink::kRemove
                                ? RemoveLinks(context, object_oid, link.relationship, {targets[i]})
                                : AddLink(context, object_oid, link.relationship, targets[i]);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  for (auto& [relationship, named] : replaced) {
    const KvStatus status = NoteLinkOrder(context, object_oid, relationship, std::move(named));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KVXML_SUCCESS;
}

KvStatus ApplyByKey(XMLApplyContext& context, const ApplyTarget& target, const XMLObject& object, bool top,
                    KvOid* result) {
  XMLImportStats& stats = context.stats;
  ++stats.objects_applied;
  KvOid found = 0;
  if (const XMLValue* key = object.key()) {
    const XMLKeyDeclaration* declaration = target.document->KeyFor(key->attribute);
    if (declaration != nullptr) {
      const KvStatus status = FindByKey(*declaration, object.class_oid, KeyText(*key), &found);
      if (!KV_STS_SUCCESS(status)) return status;
    }
  }
  if (found != 0) {
    // Made earlier in this run for a reference, and now its own element: it is new.
    const bool arrived = top && Arrived(context, target, found);
    --stats.objects_applied;
    if (top) {
      stats.parsed_ids.push_back(found);
      if (arrived) {
        stats.created_ids.push_back(found);
      } else {
        --stats.objects_created;
      }
    }
    *result = found;
    if (!stats.update && !arrived) return STS_KVXML_SUCCESS;
    const KvStatus status = WriteValues(context, found, object);
    return KV_STS_SUCCESS(status) ? WriteLinks(context, target, found, object) : status;
  }
  KvOid created = 0;
  KvStatus status = Create(context, target, object.class_oid, !top, &created);
  if (KV_STS_SUCCESS(status)) status = WriteValues(context, created, object);
  if (KV_STS_SUCCESS(status)) status = WriteLinks(context, target, created, object);
  if (!KV_STS_SUCCESS(status)) return status;
  if (top) {
    stats.parsed_ids.push_back(created);
    stats.created_ids.push_back(created);
  }
  *result = created;
  return STS_KVXML_SUCCESS;
}

// The object a document oid stands for, created (for a reference) when the table has
// none yet.
KvStatus ReferencedObject(XMLApplyContext& context, const ApplyTarget& target, const XMLLink& link,
                          KvOid* successor) {
  XMLOidTable& table = *target.run->oid_table;
  if (table.Find(link.document_oid, successor)) return STS_KVXML_SUCCESS;
  const KvStatus status = Create(context, target, link.target->class_oid, true, successor);
  if (KV_STS_SUCCESS(status)) table.Insert(link.document_oid, *successor);
  return status;
}

// The oid form: objects are named by their document oids; an element without one gets an
// object of its own, which no reference can name.
KvStatus ApplyByDocumentOid(XMLApplyContext& context, const ApplyTarget& target, const XMLObject& object) {
  XMLImportStats& stats = context.stats;
  XMLOidTable& table = *target.run->oid_table;
  ++stats.objects_applied;
  const int64_t document_oid = object.document_oid();
  KvOid object_oid = 0;
  if (document_oid != 0 && table.Find(document_oid, &object_oid)) {
    if (Arrived(context, target, object_oid)) {
      stats.created_ids.push_back(object_oid);
    } else {
      --stats.objects_created;
    }
  } else {
    const KvStatus status = Create(context, target, object.class_oid, false, &object_oid);
    if (!KV_STS_SUCCESS(status)) return status;
    if (document_oid != 0) table.Insert(document_oid, object_oid);
    stats.created_ids.push_back(object_oid);
  }
  KvStatus status = WriteValues(context, object_oid, object);
  if (!KV_STS_SUCCESS(status)) return status;
  // Each relationship's successors in the order the element names them.
  std::vector<std::pair<KvOid, std::vector<KvOid>>> named;
  for (const XMLLink& link : object.links) {
    if (link.document_oid == 0) continue;
    KvOid successor = 0;
    status = ReferencedObject(context, target, link, &successor);
    if (KV_STS_SUCCESS(status)) status = AddLink(context, object_oid, link.relationship, successor);
    if (!KV_STS_SUCCESS(status)) return status;
    auto entry = std::find_if(named.begin(), named.end(),
                              [&](const auto& item) { return item.first == link.relationship; });
    if (entry == named.end()) entry = named.insert(named.end(), {link.relationship, {}});
    entry->second.push_back(successor);
  }
  for (auto& [relationship, successors] : named) {
    status = NoteLinkOrder(context, object_oid, relationship, std::move(successors));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  stats.parsed_ids.push_back(object_oid);
  return STS_KVXML_SUCCESS;
}

}  // namespace

ApplyTarget TargetFor(XMLApplyContext& context, XMLDocument* document) {
  if (context.own_run && document->oid_form && !context.own_run->oid_table) {
    context.own_run->oid_table =
        std::make_unique<XMLOidTable>(document->prealloc > 0 ? document->prealloc : kDefaultPrealloc);
  }
  return ApplyTarget{document, context.own_run ? context.own_run.get() : &document->run};
}

KvStatus CheckWrittenObjects(XMLApplyContext& context, const ApplyTarget& target) {
  KvStatus status = OrderLinks(context);
  if (KV_STS_SUCCESS(status)) {
    status = CheckInverseSides(context, [&](KvOid object) { return target.run->created.Waiting(object); });
  }
  if (!KV_STS_SUCCESS(status)) {
    context.written.clear();
    return status;
  }
  std::vector<KvOid> written;
  written.swap(context.written);
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  for (KvOid object : written) {
    if (target.run->created.Waiting(object)) continue;
    const KvStatus status = Client(KvCheckObject(object));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KVXML_SUCCESS;
}

KvStatus ApplyTopLevel(XMLApplyContext& context, const ApplyTarget& target, const XMLObject& object) {
  if (target.document->oid_form) return ApplyByDocumentOid(context, target, object);
  KvOid ignored = 0;
  return ApplyByKey(context, target, object, true, &ignored);
}

}  // namespace kvxml
