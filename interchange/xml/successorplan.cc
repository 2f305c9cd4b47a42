// The successors an export of listed objects writes, and the keys it declares for them.
#include "successorplan.h"

#include <algorithm>

#include "documentwriter.h"
#include "kvxml/format.h"
#include "kvxml/status.h"
#include "parsestate.h"
#include "schemainfo.h"

namespace kvxml {

namespace {

// Objects loaded at once to read their classes.
constexpr size_t kLoadChunk = 256;

KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

// A name the instruction's words carry as they are: the shape of an XML name (no blank,
// quote, "=" or "?>" that would cut the words).
bool CarriedName(const std::string& name) {
  if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

// True when the entry-point dictionary or index holds each key once.
KvStatus UniqueKeyFlag(KvOid access, bool* unique) { return Client(SchemaFlag(access, "KvUniqueKey", unique)); }

// The words that name how the import finds an object by the attribute's text: its first
// unique entry-point dictionary (`KvEntryPointDictionary "D"`), else one of `indexes` that is
// unique with the attribute as its one criterion (`KvIndex "X"`); "" for neither.
KvStatus UniqueAccess(KvOid attribute, const std::vector<KvOid>& indexes, std::string* words) {
  words->clear();
  std::vector<KvOid> dictionaries;
  KvStatus status = ClientIdentifiers(
      [&](KvSize* n, KvOid** o) { return KvMGetSuccessors(n, o, attribute, "KvEntryPoint"); }, &dictionaries);
  for (size_t d = 0; KV_STS_SUCCESS(status) && d < dictionaries.size(); ++d) {
    bool unique = false;
    std::string name;
    status = UniqueKeyFlag(dictionaries[d], &unique);
    if (KV_STS_SUCCESS(status) && unique) status = Client(SchemaName(dictionaries[d], &name));
    if (KV_STS_SUCCESS(status) && unique && CarriedName(name)) {
      *words = "KvEntryPointDictionary \"" + name + "\"";
      return status;
    }
  }
  for (size_t x = 0; KV_STS_SUCCESS(status) && x < indexes.size(); ++x) {
    KvIndexDescription* description = nullptr;
    const KvStatus info = Kv_MGetIndexInfo(indexes[x], nullptr, &description, nullptr, nullptr);
    const bool one_criterion = ClientOk(info) && description != nullptr && description->criterion_count == 1 &&
                               static_cast<KvOid>(description->criteria[0].attribute) == attribute;
    KvMFree(description);
    if (!ClientOk(info)) return Client(info);
    bool unique = false;
    std::string name;
    if (one_criterion) status = UniqueKeyFlag(indexes[x], &unique);
    if (KV_STS_SUCCESS(status) && unique) status = Client(SchemaName(indexes[x], &name));
    if (KV_STS_SUCCESS(status) && unique && CarriedName(name)) *words = "KvIndex \"" + name + "\"";
    if (!words->empty()) return status;
  }
  return status;
}

KvStatus Predefined(KvOid object, bool* predefined) {
  int flag = 0;
  const KvStatus status = Client(KvIsPredefinedObject(&flag, object));
  *predefined = flag != 0;
  return status;
}

// The bytes the instruction's data may hold: its buffer less the terminator, the
// container words and the closing "?>".
constexpr size_t kInstructionRoom = ParseState::kInstructionBufferSize - 1 - sizeof "container=\"yes\"";

}  // namespace

KvStatus SuccessorPlan::Prepare(ExportSchema& schema, ExportForm form, const KvOid* oids, int count) {
  active_ = true;
  form_ = form;
  std::vector<KvOid> classes;
  for (int start = 0; start < count; start += static_cast<int>(kLoadChunk)) {
    std::vector<KvOid> chunk(oids + start, oids + std::min(count, start + static_cast<int>(kLoadChunk)));
    KvStatus status = Client(KvLoadNumObjects(static_cast<KvSize>(chunk.size()), chunk.data()));
    for (size_t i = 0; KV_STS_SUCCESS(status) && i < chunk.size(); ++i) {
      KvOid class_oid = 0;
      status = Client(KvGetObjectClass(&class_oid, chunk[i]));
      listed_.insert(chunk[i]);
      classes.push_back(class_oid);
    }
    if (KV_STS_SUCCESS(status)) status = Client(KvFreeNumObjects(static_cast<KvSize>(chunk.size()), chunk.data()));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  if (form != ExportForm::kPlain) return STS_KVXML_SUCCESS;
  // The listed objects' own classes first: their elements carry the keys that find them.
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  std::unordered_set<KvOid> reachable;
  for (KvOid class_oid : classes) {
    KvStatus status = PlanClass(schema, class_oid);
    if (KV_STS_SUCCESS(status)) status = ReachableClasses(schema, class_oid, &reachable);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  std::vector<KvOid> targets(reachable.begin(), reachable.end());
  std::sort(targets.begin(), targets.end());
  for (KvOid class_oid : targets) {
    const KvStatus status = PlanClass(schema, class_oid);
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KVXML_SUCCESS;
}

const ExportAttribute* SuccessorPlan::KeyOf(KvOid class_oid) const {
  const auto found = keys_.find(class_oid);
  return found != keys_.end() ? found->second : nullptr;
}

std::string SuccessorPlan::InstructionWords() const {
  std::string words;
  for (const Key& key : declared_) words += "\n\t" + key.declaration;
  return words;
}

KvStatus SuccessorPlan::FindKey(ExportSchema& schema, KvOid class_oid, const ExportAttribute** found, Key* key) {
  *found = nullptr;
  ExportClass* cls = nullptr;
  KvStatus status = schema.Class(class_oid, &cls);
  if (!KV_STS_SUCCESS(status) || !CarriedName(cls->name)) return status;
  // The unique indexes of one criterion over the class or a superclass.
  std::vector<KvOid> owners;
  status = ClientIdentifiers([&](KvSize* n, KvOid** o) { return Kv_MGetAllSuperclasses(n, o, class_oid); }, &owners);
  owners.insert(owners.begin(), class_oid);
  std::vector<KvOid> indexes;
  for (size_t c = 0; KV_STS_SUCCESS(status) && c < owners.size(); ++c) {
    std::vector<KvOid> own;
    status = ClientIdentifiers(
        [&](KvSize* n, KvOid** o) { return KvMGetSuccessors(n, o, owners[c], "KvIndexes"); }, &own);
    indexes.insert(indexes.end(), own.begin(), own.end());
  }
  for (size_t i = 0; KV_STS_SUCCESS(status) && i < cls->attributes.size(); ++i) {
    const ExportAttribute& attribute = cls->attributes[i];
    int32_t type = 0;
    status = Client(AttributeBasicType(attribute.oid, &type));
    if (!KV_STS_SUCCESS(status)) return status;
    // The import looks the element's text up as it stands: a string, in 8-bit characters.
    if (type != KV_STRING || attribute.utf16 || !CarriedName(attribute.name)) continue;
    std::string access;
    status = UniqueAccess(attribute.oid, indexes, &access);
    if (!KV_STS_SUCCESS(status) || access.empty()) continue;
    *found = &attribute;
    key->attribute = attribute.oid;
    key->declaration = std::string(kAttrPrimaryKey) + "=\"" + cls->name + "::" + attribute.name + "\" " + access;
    return STS_KVXML_SUCCESS;
  }
  return status;
}

KvStatus SuccessorPlan::PlanClass(ExportSchema& schema, KvOid class_oid) {
  if (keys_.count(class_oid) != 0) return STS_KVXML_SUCCESS;
  keys_[class_oid] = nullptr;
  const ExportAttribute* attribute = nullptr;
  Key key;
  const KvStatus status = FindKey(schema, class_oid, &attribute, &key);
  if (!KV_STS_SUCCESS(status) || attribute == nullptr) return status;
  // An attribute several classes share is declared once; the import matches it by the
  // attribute and looks objects up in the element's class.
  const bool declared = std::any_of(declared_.begin(), declared_.end(),
                                    [&](const Key& other) { return other.attribute == key.attribute; });
  if (!declared) {
    const size_t length = key.declaration.size() + 2;
    // A document holds at most ten declarations, in an instruction of bounded length.
    if (declared_.size() >= static_cast<size_t>(kMaxKeyDeclarations) ||
        instruction_length_ + length > kInstructionRoom) {
      return STS_KVXML_SUCCESS;
    }
    instruction_length_ += length;
    declared_.push_back(key);
  }
  keys_[class_oid] = attribute;
  return STS_KVXML_SUCCESS;
}

KvStatus SuccessorPlan::ReachableClasses(ExportSchema& schema, KvOid class_oid, std::unordered_set<KvOid>* out) {
  ExportClass* cls = nullptr;
  KvStatus status = schema.Class(class_oid, &cls);
  for (size_t r = 0; KV_STS_SUCCESS(status) && r < cls->relationships.size(); ++r) {
    std::vector<KvOid> successors;
    const KvOid relationship = cls->relationships[r].oid;
    status = ClientIdentifiers(
        [&](KvSize* n, KvOid** o) { return KvMGetSuccessors(n, o, relationship, "KvSuccessors"); }, &successors);
    if (!KV_STS_SUCCESS(status)) return status;
    if (successors.empty()) {
      // A relationship to any class.
      status = ForEachClass([&](KvOid any) {
        bool predefined = false;
        const KvStatus checked = Predefined(any, &predefined);
        if (KV_STS_SUCCESS(checked) && !predefined) out->insert(any);
        return checked;
      });
      continue;
    }
    for (size_t s = 0; KV_STS_SUCCESS(status) && s < successors.size(); ++s) {
      out->insert(successors[s]);
      std::vector<KvOid> subclasses;
      status = ClientIdentifiers(
          [&](KvSize* n, KvOid** o) { return Kv_MGetAllSubclasses(n, o, successors[s]); }, &subclasses);
      out->insert(subclasses.begin(), subclasses.end());
    }
  }
  return status;
}

}  // namespace kvxml
