// The lists the editor browses: class names, class instances, entry-point dictionaries
// with their classes, and the objects found through an entry point.
#include <algorithm>
#include <numeric>

#include "kvbase/aoc.h"
#include "kveditor/browse_preferences.h"
#include "kveditor/editor_state.h"
#include "kveditor/editor_ui.h"
#include "kveditor/object_descriptions.h"
#include "text_format.h"

namespace kveditor {
namespace {

// Longest class name, terminator included.
constexpr KvSize kNameBuffer = 257;
// Objects per server call of the class scans and of the instance lists.
constexpr KvSize kScanBatch = 1024;
constexpr KvSize kListBatch = 100;

// The name of a schema object through the KvName attribute; empty when it has none.
KvStatus ReadName(EditorUi& ui, KvOid object, KvOid name_attribute, std::string* name) {
  // The empty initializer covers a call that writes nothing, and the terminator forced into the
  // last byte below covers a value that fills all 257 bytes, so the string read is bounded either
  // way.
  char buffer[kNameBuffer] = "";
  KvSize size = kNameBuffer;
  KvType type = KV_NULL;
  // The status goes back to the caller as well as the name: a lock wait and a missing name both
  // leave the name empty, and only the status tells them apart.
  const KvStatus status =
      ui.FatalCheck(Kv_GetValue(object, name_attribute, &type, buffer, nullptr, &size, nullptr));
  buffer[kNameBuffer - 1] = '\0';
  name->assign(KV_STS_SUCCESS(status) && type != KV_NULL ? buffer : "");
  return status;
}

// Owns one block allocated by the Kv library and releases it at the end of the scope, on early
// exits too. It must not be copied, since both copies would release the same block.
struct LibraryMemory {
  void* block = nullptr;
  ~LibraryMemory() { KvMFree(block); }
};

}  // namespace

// ---- Browse lists and sorting -------------------------------------------------------

void BrowseList::Reserve(size_t n) {
  // Objects and labels are parallel vectors, so room is made in both; no entry is added.
  objects_.reserve(n);
  labels_.reserve(n);
}

// One index addresses an object and its label, so the two vectors must grow together.
void BrowseList::Add(KvOid object, std::string label) {
  objects_.push_back(object);
  labels_.push_back(std::move(label));
}

KvOid BrowseListObject(const BrowseList& list, int index) { return list.object(index); }
const std::string& BrowseListLabel(const BrowseList& list, int index) { return list.label(index); }

// Sorts a vector of positions, then rebuilds names and ids in that order, so each id follows its
// name. Names Car, Auto, Bus with ids 1, 2, 3 give the positions 1, 2, 0, hence Auto, Bus, Car
// with 2, 3, 1. ids may be null.
void SortNames(std::vector<std::string>* names, std::vector<KvOid>* ids) {
  std::vector<size_t> order(names->size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The stable sort keeps names that compare equal in their incoming order. The comparison reads
  // the names through the pointer, so they may be moved out only after the sort.
  std::stable_sort(order.begin(), order.end(), [names](size_t a, size_t b) {
    return aoccasecmp((*names)[a].c_str(), (*names)[b].c_str()) < 0;
  });
  std::vector<std::string> sorted_names;
  std::vector<KvOid> sorted_ids;
  // Each position occurs once, so no moved-from name is read again. The test on i keeps an id
  // vector shorter than the names from being read past its end.
  for (size_t i : order) {
    sorted_names.push_back(std::move((*names)[i]));
    if (ids != nullptr && i < ids->size()) sorted_ids.push_back((*ids)[i]);
  }
  *names = std::move(sorted_names);
  if (ids != nullptr) *ids = std::move(sorted_ids);
}

// ---- Classes ---------------------------------------------------------------------------

std::string LockedClassesMessage(int locked, int listed) {
  // An empty text tells the caller there is nothing to report. The test on listed comes before the
  // singular: 1 locked with 0 listed says no class can be displayed, 1 locked with 12 listed gives
  // the singular text, 3 locked with 12 listed the counted one.
  if (locked <= 0) return std::string();
  if (listed == 0) return "No class can be displayed because other users are write locking all of them.";
  if (locked == 1) return "One class cannot be displayed because a user is write locking it.";
  return Printf("%d classes cannot be displayed because other users are write locking them.", locked);
}

// A deadlock at the end of a browse stream is reported and puts the editor back on the
// latest state; any other end closes the stream. True when the browse may go on.
bool EditorState::EndOfBrowse(KvStatus stream_status) { return !ui_->DeadlockCheck(stream_status); }

// Scans the KvClass instances and reads each name. A class whose name read ends in a lock wait is
// counted for the message and left out; one with an empty name is left out silently. Names stay in
// stream order. Returns the number listed, or 0 after a deadlock.
int EditorState::ListClassNames(std::vector<std::string>* names) {
  names->clear();
  int locked = 0;
  KvStatus status;
  KvStream stream = 0;
  {
    // The inner block ends the wait cursor before a deadlock report or the message about locked
    // classes appears.
    WaitCursor wait(*ui_);
    KvOid name_attribute = 0;
    Check(KvGetAttribute(&name_attribute, "KvName"));
    KvSize count = 0;
    // The count only sizes the vector; if it cannot be had, the scan still runs.
    if (KV_STS_SUCCESS(Check(KvGetInstancesNumber(&count, "KvClass")))) names->reserve(count);
    status = Check(KvOpenInstancesStream(&stream, "KvClass", kScanBatch));
    KvOid class_oid = 0;
    // status holds the result of the open at first and of the latest read afterwards, so a failed
    // open skips the loop and the end of the stream leaves it. EndOfBrowse then judges the last
    // value.
    while (KV_STS_SUCCESS(status) && KV_STS_SUCCESS(status = Check(KvNextObject(stream, &class_oid)))) {
      std::string name;
      const KvStatus read = ReadName(*ui_, class_oid, name_attribute, &name);
      if (read == STS_KORVANE_WAITTIME) {
        ++locked;
      } else if (!name.empty()) {
        names->push_back(std::move(name));
      }
    }
  }
  // Tested before the close, because the stream is not used again after a deadlock.
  if (!EndOfBrowse(status)) return 0;
  if (stream != 0) Check(KvCloseStream(stream));
  const std::string locked_text = LockedClassesMessage(locked, static_cast<int>(names->size()));
  if (!locked_text.empty()) ui_->ShowMessage(locked_text, MessageIcon::kExclamation);
  return static_cast<int>(names->size());
}

// The same scan without name reads, so it includes classes that ListClassNames leaves out, and the
// two results need not match index by index. False means a deadlock; ids may then hold the part
// read so far.
bool EditorState::ListClassIds(std::vector<KvOid>* ids) {
  ids->clear();
  KvSize count = 0;
  if (KV_STS_SUCCESS(Check(KvGetInstancesNumber(&count, "KvClass")))) ids->reserve(count);
  KvStream stream = 0;
  KvStatus status = Check(KvOpenInstancesStream(&stream, "KvClass", kScanBatch));
  KvOid class_oid = 0;
  while (KV_STS_SUCCESS(status) && KV_STS_SUCCESS(status = Check(KvNextObject(stream, &class_oid)))) {
    ids->push_back(class_oid);
  }
  if (!EndOfBrowse(status)) return false;
  if (stream != 0) Check(KvCloseStream(stream));
  return true;
}

// ---- Instances ---------------------------------------------------------------------------

KvStatus EditorState::FillBrowseList(BrowseList* list, KvStream stream) {
  // Reads one page: first_offset objects are skipped, then at most number_of_objects are kept.
  // With an offset of 20 and a page of 10, a stream of 25 objects gives the last 5. The status of
  // the last stream read is returned for EndOfBrowse.
  const BrowsePreferences& preferences = CurrentBrowsePreferences();
  // A negative preference becomes 0 before the cast; cast directly, -1 would turn into a huge
  // size_t and leave the page unbounded.
  const size_t wanted =
      preferences.number_of_objects > 0 ? static_cast<size_t>(preferences.number_of_objects) : 0;
  if (wanted > list->capacity()) list->Reserve(wanted);
  KvStatus status = STS_KORVANE_SUCCESS;
  KvOid object = 0;
  // The offset is reached by reading objects and dropping them. If the stream ends on the way, the
  // failed status also keeps the page loop from starting.
  for (int32_t skipped = 0; skipped < preferences.first_offset && KV_STS_SUCCESS(status); ++skipped) {
    status = Check(KvNextObject(stream, &object));
  }
  std::vector<KvOid> page;
  while (KV_STS_SUCCESS(status) && page.size() < wanted) {
    status = Check(KvNextObject(stream, &object));
    // A failed read adds nothing, since object may still hold the previous id.
    if (KV_STS_SUCCESS(status)) page.push_back(object);
  }
  // The page's objects come in one exchange instead of one or two per description.
  if (!page.empty()) Check(KvLoadNumObjects(static_cast<KvSize>(page.size()), page.data()));
  for (KvOid listed : page) {
    list->Add(listed, describer_->DescribeObject(listed));
    // Each object read into a list leaves the client cache at once.
    Check(KvFreeObjects(1, listed));
  }
  // The stream is closed here on behalf of the caller, which must not use it afterwards.
  Check(KvCloseStream(stream));
  return status;
}

// A null list gives no labels and 0, so the two functions for the last lists can be called before
// anything was browsed.
int EditorState::CopyLabels(const BrowseList* list, std::vector<std::string>* labels) const {
  if (list == nullptr) {
    labels->clear();
    return 0;
  }
  *labels = list->labels();
  return list->count();
}

// Counts the instances, refuses with a message when the offset leaves none, then replaces
// instances_ and fills one page. The early returns come before the replacement, so they keep the
// previous list and leave the output arguments untouched. The state owns *list, which is valid
// until instances_ is replaced or freed.
int EditorState::LoadClassInstances(const std::string& class_name, std::vector<std::string>* labels,
                                    BrowseList** list, std::string* summary) {
  ui_->SetStatusText(Printf("Collecting instances of Class %s...", class_name.c_str()));
  WaitCursor wait(*ui_);
  KvSize total = 0;
  const KvStatus counted = Check(KvGetInstancesNumber(&total, class_name.c_str()));
  if (!KV_STS_SUCCESS(counted)) {
    wait.End();
    ui_->DeadlockCheck(counted);
    ui_->ClearStatusText();
    return 0;
  }
  const int32_t first_offset = CurrentBrowsePreferences().first_offset;
  // The offset is a number of objects to skip, so the total must exceed it: 5 instances with an
  // offset of 5 leave nothing, with an offset of 4 one.
  if (static_cast<int64_t>(total) <= first_offset) {
    wait.End();
    ui_->ShowMessage(total != 0
                         ? Printf("The %s Class has only %d instances,\nand the first instance offset is "
                                  "currently set to %d",
                                  class_name.c_str(), static_cast<int>(total), first_offset)
                         : Printf("The %s Class has no instance", class_name.c_str()),
                     MessageIcon::kExclamation);
    ui_->ClearStatusText();
    return 0;
  }
  instances_ = std::make_unique<BrowseList>();
  *list = instances_.get();
  KvStream stream = 0;
  if (KV_STS_SUCCESS(Check(KvOpenInstancesStream(&stream, class_name.c_str(), kListBatch)))) {
    // The result is ignored: a deadlock is reported, and whatever was read before the end is still
    // listed.
    EndOfBrowse(FillBrowseList(instances_.get(), stream));
  }
  *summary =
      Printf("%d of %d instances of %s", instances_->count(), static_cast<int>(total), class_name.c_str());
  const int loaded = CopyLabels(instances_.get(), labels);
  wait.End();
  ui_->ClearStatusText();
  return loaded;
}

// Works from the kept list without a database call; *list is null when there is none.
int EditorState::InstancesListLabels(std::vector<std::string>* labels, BrowseList** list) {
  *list = instances_.get();
  return CopyLabels(instances_.get(), labels);
}

int EditorState::EntryPointListLabels(std::vector<std::string>* labels, BrowseList** list) {
  *list = entry_points_.get();
  return CopyLabels(entry_points_.get(), labels);
}

// ---- Entry points ------------------------------------------------------------------------

bool EditorState::ListEntryPointDictionaries(std::vector<std::string>* names) {
  // Rebuilds the table that ListEntryPointClasses and LoadEntryPointObjects index, so this must
  // run before them; with an empty table they return false and 0.
  dictionaries_.clear();
  names->clear();
  KvOid entry_point_of = 0;
  Check(KvGetRelationship(&entry_point_of, "KvEntryPointOf"));
  KvStream stream = 0;
  KvStatus status = Check(KvOpenInstancesStream(&stream, "KvEntryPointDictionary", 0));
  KvOid dictionary = 0;
  while (KV_STS_SUCCESS(status) && KV_STS_SUCCESS(status = Check(KvNextObject(stream, &dictionary)))) {
    // Only a dictionary that indexes an attribute can be searched.
    KvSize indexed = 0;
    if (KV_STS_SUCCESS(Check(Kv_GetSuccessors(&indexed, nullptr, dictionary, entry_point_of))) &&
        indexed > 0) {
      dictionaries_.push_back(NamedObject{describer_->DescribeObject(dictionary), dictionary});
    }
  }
  if (status == STS_KORVANE_DEADLOCKABORT) {
    ui_->ReportStatus(status, std::string());
    return false;
  }
  if (stream != 0) Check(KvCloseStream(stream));
  std::vector<std::string> sorted;
  std::vector<KvOid> ids;
  // The table is split into two vectors for SortNames and written back, so that a position in
  // names and in dictionaries_ means the same dictionary, as dictionary_index requires.
  for (const NamedObject& entry : dictionaries_) {
    sorted.push_back(entry.name);
    ids.push_back(entry.oid);
  }
  SortNames(&sorted, &ids);
  for (size_t i = 0; i < sorted.size(); ++i) dictionaries_[i] = NamedObject{sorted[i], ids[i]};
  *names = std::move(sorted);
  return true;
}

// Follows the dictionary to its attribute, the attribute to the classes that own it, and each
// owner to its subclasses. The choice is kept in chosen_dictionary_ for LoadEntryPointObjects. An
// index out of range returns false with empty lists and leaves the earlier choice in place.
bool EditorState::ListEntryPointClasses(int dictionary_index, std::vector<std::string>* names) {
  names->clear();
  classes_.clear();
  if (dictionary_index < 0 || static_cast<size_t>(dictionary_index) >= dictionaries_.size()) return false;
  chosen_dictionary_ = dictionary_index;
  KvOid name_attribute = 0;
  KvOid entry_point_of = 0;
  KvOid attribute_of = 0;
  Check(KvGetAttribute(&name_attribute, "KvName"));
  Check(KvGetRelationship(&entry_point_of, "KvEntryPointOf"));
  Check(KvGetRelationship(&attribute_of, "KvAttributeOf"));
  KvSize attribute_count = 0;
  KvOid* attributes = nullptr;
  LibraryMemory attributes_memory;
  Check(
      Kv_MGetSuccessors(&attribute_count, &attributes, dictionaries_[dictionary_index].oid, entry_point_of));
  attributes_memory.block = attributes;
  KvSize owner_count = 0;
  KvOid* owners = nullptr;
  LibraryMemory owners_memory;
  // Only the first attribute is followed. Without one, owner_count stays 0 and the result is an
  // empty list, still with true.
  if (attribute_count > 0) Check(Kv_MGetSuccessors(&owner_count, &owners, attributes[0], attribute_of));
  owners_memory.block = owners;
  auto add = [&](KvOid class_oid) {
    std::string name;
    ReadName(*ui_, class_oid, name_attribute, &name);
    classes_.push_back(NamedObject{name, class_oid});
  };
  // Both loops run from the last entry to the first with i - 1 as index, so a count of 2 visits
  // entries 1 and 0, and a count of 0 visits none.
  for (KvSize i = owner_count; i > 0; --i) {
    add(owners[i - 1]);
    KvSize subclass_count = 0;
    KvOid* subclasses = nullptr;
    LibraryMemory subclasses_memory;
    Check(Kv_MGetAllSubclasses(&subclass_count, &subclasses, owners[i - 1]));
    subclasses_memory.block = subclasses;
    for (KvSize j = subclass_count; j > 0; --j) add(subclasses[j - 1]);
  }
  std::vector<KvOid> ids;
  for (const NamedObject& entry : classes_) {
    names->push_back(entry.name);
    ids.push_back(entry.oid);
  }
  SortNames(names, &ids);
  for (size_t i = 0; i < names->size(); ++i) classes_[i] = NamedObject{(*names)[i], ids[i]};
  return true;
}

// Searches the dictionary recorded by ListEntryPointClasses, in the same steps as
// LoadClassInstances: count, refuse, replace entry_points_, fill. The early returns keep the
// previous entry_points_.
int EditorState::LoadEntryPointObjects(const std::string& key, std::vector<std::string>* labels,
                                       BrowseList** list) {
  labels->clear();
  if (chosen_dictionary_ < 0 || static_cast<size_t>(chosen_dictionary_) >= dictionaries_.size()) return 0;
  const NamedObject& dictionary = dictionaries_[chosen_dictionary_];
  WaitCursor wait(*ui_);
  ui_->SetStatusText(Printf("Looking for %s Entry Point...", key.c_str()));
  // The calls below take a non-const char pointer, hence the cast. The pointer reaches into key,
  // which outlives both calls.
  char* key_text = const_cast<char*>(key.c_str());
  KvSize total = 0;
  Check(Kv_GetObjectsFromEntryPoint(&total, nullptr, key_text, dictionary.oid, 0));
  const int32_t first_offset = CurrentBrowsePreferences().first_offset;
  if (static_cast<int64_t>(total) <= first_offset) {
    wait.End();
    ui_->ShowMessage(
        total != 0 ? Printf("Only %d objects, and the first object offset is currently set to %d",
                            static_cast<int>(total), first_offset)
                   : Printf("%s does not exist for %s Dictionary.", key.c_str(), dictionary.name.c_str()),
        MessageIcon::kExclamation);
    ui_->ClearStatusText();
    return 0;
  }
  if (total > 1) {
    ui_->SetStatusText(Printf("Found %d instances for %s entry point, loading them...",
                              static_cast<int>(total), key.c_str()));
  }
  entry_points_ = std::make_unique<BrowseList>();
  *list = entry_points_.get();
  KvStream stream = 0;
  if (KV_STS_SUCCESS(Check(Kv_OpenEntryPointStream(&stream, key_text, dictionary.oid, 0, 0)))) {
    EndOfBrowse(FillBrowseList(entry_points_.get(), stream));
  }
  const int loaded = CopyLabels(entry_points_.get(), labels);
  wait.End();
  ui_->ClearStatusText();
  return loaded;
}

}  // namespace kveditor
