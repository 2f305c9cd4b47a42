// Schema tests, single-successor edits and the candidates for a relationship's successors.
#include "kveditor/editor_state.h"
#include "kveditor/editor_ui.h"
#include "kveditor/object_descriptions.h"

namespace kveditor {
namespace {

// Objects per server call of the candidate scans.
constexpr KvSize kScanBatch = 1024;

// The classes whose instances are schema objects, in the order they are tested.
constexpr const char* kMetaSchemaClasses[] = {"KvClass",  "KvAttribute", "KvRelationship",         "KvType",
                                              "KvDomain", "KvIndex",     "KvEntryPointDictionary", "KvMethod",
                                              "KvTrigger"};

bool IsInstance(EditorUi& ui, KvOid object, const char* class_name) {
  int flag = 0;
  return KV_STS_SUCCESS(ui.FatalCheck(KvIsInstanceOf(&flag, object, class_name))) && flag == 1;
}

bool IsSchemaInstance(EditorUi& ui, KvOid object) {
  for (const char* class_name : kMetaSchemaClasses) {
    if (IsInstance(ui, object, class_name)) return true;
  }
  return false;
}

// KvObject is the root of every class, so an object counts as one of the meta-schema's
// only when its own class is KvObject.
bool IsRootInstance(EditorUi& ui, KvOid object) {
  KvOid class_oid = 0;
  KvOid root = 0;
  return KV_STS_SUCCESS(ui.FatalCheck(KvGetObjectClass(&class_oid, object))) &&
         KV_STS_SUCCESS(ui.FatalCheck(KvGetClass(&root, "KvObject"))) && class_oid == root;
}

struct LibraryMemory {
  void* block = nullptr;
  ~LibraryMemory() { KvMFree(block); }
};

}  // namespace

bool EditorState::IsClassObject(KvOid object) { return IsInstance(*ui_, object, "KvClass"); }

bool EditorState::IsMetaSchemaObject(KvOid object) { return IsSchemaInstance(*ui_, object); }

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
  if ((IsSchemaInstance(*ui_, object) || IsRootInstance(*ui_, object)) && class_count > 0) {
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
