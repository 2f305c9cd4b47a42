// Schema tests, single-successor edits and the candidates for a relationship's successors.
#include <cstring>

#include "kveditor/editor_state.h"
#include "kveditor/editor_ui.h"
#include "kveditor/object_descriptions.h"

namespace kveditor {
namespace {

// Objects per server call of the candidate scans.
constexpr KvSize kScanBatch = 1024;

// The classes of the meta-schema, in the order they are tested. KvObject, the root of the
// others, does not make an object a schema object by itself.
constexpr const char* kMetaSchemaClasses[] = {"KvClass",  "KvObject", "KvAttribute",
                                              "KvRelationship",       "KvType",   "KvDomain",
                                              "KvIndex",  "KvEntryPointDictionary", "KvMethod",
                                              "KvTrigger"};
constexpr const char* kRootClass = "KvObject";

// The first meta-schema class object is an instance of; null for none.
const char* MetaSchemaClassOf(EditorUi& ui, KvOid object, bool with_root) {
  for (const char* class_name : kMetaSchemaClasses) {
    if (!with_root && std::strcmp(class_name, kRootClass) == 0) continue;
    int flag = 0;
    if (KV_STS_SUCCESS(ui.FatalCheck(KvIsInstanceOf(&flag, object, class_name))) && flag == 1) return class_name;
  }
  return nullptr;
}

struct LibraryMemory {
  void* block = nullptr;
  ~LibraryMemory() { KvMFree(block); }
};

}  // namespace

bool EditorState::IsClassObject(KvOid object) {
  int flag = 0;
  return KV_STS_SUCCESS(Check(KvIsInstanceOf(&flag, object, "KvClass"))) && flag == 1;
}

bool EditorState::IsMetaSchemaObject(KvOid object) { return MetaSchemaClassOf(*ui_, object, false) != nullptr; }

bool EditorState::ClassExists(const std::string& class_name) {
  KvOid class_oid = 0;
  return KV_STS_SUCCESS(Check(KvGetClass(&class_oid, class_name.c_str())));
}

bool EditorState::ReportEdit(KvStatus status) const {
  ui_->ReportStatus(status, std::string());
  return KV_STS_SUCCESS(status);
}

bool EditorState::AddSuccessorFirst(KvOid object, const std::string& relationship, KvOid successor) {
  return ReportEdit(Check(KvAddSuccessor(object, relationship.c_str(), successor, KVFIRST)));
}

bool EditorState::InsertSuccessorAfter(KvOid object, const std::string& relationship, KvOid successor,
                                       KvOid position) {
  return ReportEdit(Check(KvAddSuccessor(object, relationship.c_str(), successor, KVAFTER, position)));
}

bool EditorState::RemoveSuccessor(KvOid object, const std::string& relationship, KvOid successor) {
  return ReportEdit(Check(KvRemoveSuccessors(object, relationship.c_str(), 1, successor)));
}

bool EditorState::ListSuccessorCandidates(KvOid object, const std::string& relationship,
                                          std::vector<std::string>* names, std::vector<KvOid>* ids) {
  KvOid class_oid = 0;
  KvOid relationship_oid = 0;
  KvSize class_count = 0;
  KvOid* classes = nullptr;
  if (!KV_STS_SUCCESS(Check(KvGetObjectClass(&class_oid, object))) ||
      !KV_STS_SUCCESS(Check(Kv_GetClassRelationship(&relationship_oid, class_oid, relationship.c_str()))) ||
      !KV_STS_SUCCESS(Check(KvMGetSuccessors(&class_count, &classes, relationship_oid, "KvSuccessors")))) {
    return false;
  }
  LibraryMemory classes_memory{classes};
  if (MetaSchemaClassOf(*ui_, object, true) != nullptr && class_count > 0) {
    // Schema objects are few: every instance of the successor classes is a candidate.
    names->clear();
    ids->clear();
    for (KvSize i = 0; i < class_count; ++i) {
      KvStream stream = 0;
      KvStatus status = Check(Kv_OpenInstancesStream(&stream, classes[i], kScanBatch));
      KvOid candidate = 0;
      while (KV_STS_SUCCESS(status) && KV_STS_SUCCESS(status = Check(KvNextObject(stream, &candidate)))) {
        names->push_back(describer_->DescribeObject(candidate));
        ids->push_back(candidate);
      }
      if (!EndOfBrowse(status)) return false;
      if (stream != 0) Check(KvCloseStream(stream));
    }
    return true;
  }
  // An ordinary object's candidates come from the objects already shown, never from a
  // scan of a whole class.
  std::vector<KvOid> kept;
  for (KvOid id : *ids) {
    for (KvSize i = 0; i < class_count; ++i) {
      int flag = 0;
      if (KV_STS_SUCCESS(Check(Kv_IsInstanceOf(&flag, id, classes[i]))) && flag == 1) {
        kept.push_back(id);
        break;
      }
    }
  }
  names->clear();
  for (KvOid id : kept) names->push_back(describer_->DescribeObject(id));
  *ids = std::move(kept);
  return true;
}

}  // namespace kveditor
