// Object descriptions, displayed objects and relationship lists.
#include "kveditor/object_descriptions.h"

#include "kveditor/browse_preferences.h"
#include "kveditor/editor_ui.h"
#include "kveditor/value_handlers.h"
#include "text_format.h"

namespace kveditor {
namespace {

// Longest name of a schema object, terminator included.
constexpr KvSize kNameBuffer = 257;
// A key value longer than this is cut to one character less and "...".
constexpr size_t kKeyTextLength = 32;

// Uppercase digits without padding or prefix, so 6699 gives "1A2B"; the callers write the "0x"
// themselves.
std::string Hex(KvOid oid) { return Printf("%X", static_cast<unsigned>(oid)); }

// Frees a block the library allocated when the scope ends.
struct LibraryMemory {
  // Ownership passes to the guard when a caller stores the returned pointer here. From then on
  // each return path of that scope frees the block, early returns included.
  void* block = nullptr;
  ~LibraryMemory() { KvMFree(block); }
};

}  // namespace

// ---- Records --------------------------------------------------------------------------

const std::string& DisplayedObject::entry_value_text(int i, int j) const {
  // Neither index is checked, so the caller must stay within the counts. An attribute has one text
  // and ignores j; a relationship has one description for each successor. The reference points
  // into the record and must not be kept across a change to its entries.
  const Entry& entry = entries_[i];
  return entry.relationship ? entry.successors.descriptions[j] : entry.text;
}

// Returns 0 for an attribute entry, which has no successors. For a relationship, j is the same
// position as in entry_value_text, since ids and descriptions are filled in parallel.
KvOid DisplayedObject::successor(int i, int j) const {
  const Entry& entry = entries_[i];
  return entry.relationship ? entry.successors.ids[j] : 0;
}

// The entry's relationship flag keeps its default here, and that flag is what the readers above
// use to choose between text and successors. The handler is stored as a plain pointer, so it must
// outlive the record.
void DisplayedObject::AddAttribute(std::string name, const ValueHandler* handler, std::string text) {
  Entry entry;
  entry.name = std::move(name);
  entry.handler = handler;
  entry.text = std::move(text);
  entries_.push_back(std::move(entry));
}

// Handler and text are replaced together because the text was produced by that handler. This is
// meant for attribute entries: on a relationship the new text would not show, as entry_value_text
// reads the successors there.
void DisplayedObject::SetAttributeValue(int i, const ValueHandler* handler, std::string text) {
  Entry& entry = entries_[i];
  entry.handler = handler;
  entry.text = std::move(text);
}

void DisplayedObject::AddRelationship(std::string name, SuccessorSet successors) {
  Entry entry;
  entry.name = std::move(name);
  entry.relationship = true;
  entry.successors = std::move(successors);
  entries_.push_back(std::move(entry));
}

// Appends without looking for an equal name, so the position in the list is simply the order of
// the calls.
void RelationshipList::Add(std::string name, KvOid relationship, SuccessorSet successors) {
  entries_.push_back(Entry{std::move(name), relationship, std::move(successors)});
}

// ---- Descriptions ---------------------------------------------------------------------

bool ObjectDescriber::IsPredefined(KvOid object) const {
  // The flag is preset to 0 and tested only after a successful call, so a failed check counts as
  // "not predefined".
  int flag = 0;
  return KV_STS_SUCCESS(ui_->FatalCheck(KvIsPredefinedObject(&flag, object))) && flag == 1;
}

// A failed check reads as false, which lets DescribeObject go on to its next, more general case.
bool ObjectDescriber::IsInstance(KvOid object, const char* class_name) const {
  int flag = 0;
  return KV_STS_SUCCESS(ui_->FatalCheck(KvIsInstanceOf(&flag, object, class_name))) && flag == 1;
}

// On failure the function returns false and leaves *name as it was. A null value is no failure: it
// gives an empty name and true.
bool ObjectDescriber::ReadName(KvOid object, std::string* name) const {
  char buffer[kNameBuffer] = "";
  KvSize size = kNameBuffer;
  KvType type = KV_NULL;
  const KvStatus status =
      ui_->FatalCheck(KvGetValue(object, "KvName", &type, buffer, nullptr, &size, nullptr));
  if (!KV_STS_SUCCESS(status)) return false;
  // The last byte is forced to a terminator so that the assignment below cannot run past the
  // buffer, whatever length was read.
  buffer[kNameBuffer - 1] = '\0';
  name->assign(type == KV_NULL ? "" : buffer);
  return true;
}

// Without an array the call delivers only the count, which is all that is needed here. A failure
// counts as having none.
bool ObjectDescriber::HasSuccessors(KvOid object, const char* relationship) const {
  KvSize count = 0;
  return KV_STS_SUCCESS(ui_->FatalCheck(KvGetSuccessors(&count, nullptr, object, relationship))) && count > 0;
}

// The name is cleared first, so callers that ignore the status, such as Bracket, work with an
// empty class name and not with an old one.
KvStatus ObjectDescriber::ClassNameOf(KvOid object, std::string* name) const {
  name->clear();
  KvOid class_oid = 0;
  const KvStatus status = ui_->FatalCheck(KvGetObjectClass(&class_oid, object));
  if (!KV_STS_SUCCESS(status)) return status;
  char buffer[kNameBuffer] = "";
  KvSize size = kNameBuffer;
  const KvStatus read =
      ui_->FatalCheck(KvGetValue(class_oid, "KvName", nullptr, buffer, nullptr, &size, nullptr));
  buffer[kNameBuffer - 1] = '\0';
  if (KV_STS_SUCCESS(read)) name->assign(buffer);
  return read;
}

// The status is the one the lock attempt gave. For an object 0x1A2B of class Order, success yields
// "<Order 0x1A2B>", a deadlock or a lock timeout "<Order 0x1A2B locked>", and every other status
// "<Order 0x1A2B deleted>". When the class cannot be read, the word "Object" takes its place.
std::string ObjectDescriber::ObjectLabel(KvStatus status, KvOid object) const {
  std::string class_name;
  if (!KV_STS_SUCCESS(ClassNameOf(object, &class_name))) class_name = "Object";
  std::string state;
  if (status != STS_KORVANE_SUCCESS) {
    state = status == STS_KORVANE_DEADLOCK || status == STS_KORVANE_WAITTIME ? " locked" : " deleted";
  }
  return "<" + class_name + " 0x" + Hex(object) + state + ">";
}

// " <Class 0x1A2B of Owner>", or without " of Owner" when there is none.
std::string ObjectDescriber::Bracket(KvOid object, const std::string& owner) const {
  std::string class_name;
  ClassNameOf(object, &class_name);
  std::string text = " <" + class_name + " 0x" + Hex(object);
  if (!owner.empty()) text += " of " + owner;
  return text + ">";
}

// An attribute or a relationship: its name and the class that owns it.
std::string ObjectDescriber::DescribeProperty(KvOid object, const std::string& name,
                                              const char* owner_relationship) const {
  std::string owner_name;
  KvStream stream = 0;
  // Only the first object of the stream is used as the owner. If the stream cannot be opened or
  // gives nothing, owner_name stays empty and Bracket drops the " of" part.
  if (KV_STS_SUCCESS(ui_->FatalCheck(KvOpenSuccessorsStream(&stream, object, owner_relationship)))) {
    KvOid owner = 0;
    if (KV_STS_SUCCESS(ui_->FatalCheck(KvNextObject(stream, &owner)))) ReadName(owner, &owner_name);
    // The stream is closed also when no owner could be fetched from it, but only if it was opened.
    ui_->FatalCheck(KvCloseStream(stream));
  }
  return name + Bracket(object, owner_name);
}

// A type: its basic type's name and the attribute it types when there is exactly one.
std::string ObjectDescriber::DescribeType(KvOid object) const {
  int32_t code = 0;
  KvType type = KV_NULL;
  KvSize size = sizeof code;
  // This text stays when the basic type is null or cannot be read, so the description still has
  // something before the bracket.
  std::string text = kNullText;
  if (KV_STS_SUCCESS(
          ui_->FatalCheck(KvGetValue(object, "KvBasicType", &type, &code, nullptr, &size, nullptr))) &&
      type != KV_NULL) {
    ValueView view;
    view.object = object;
    view.type = type;
    // The view only points at the local code, which therefore has to live until Print has
    // returned.
    view.value = &code;
    text = values_->Print(values_->type_name_handler(), view);
  }
  std::string attribute_name;
  KvSize count = 0;
  // The first call only counts. The second may write into a single id because it runs only when
  // that count was exactly one; with several attributes no name is given, as none of them would
  // identify the type.
  if (KV_STS_SUCCESS(ui_->FatalCheck(KvGetSuccessors(&count, nullptr, object, "KvAttributeTypeOf"))) &&
      count == 1) {
    KvOid attribute = 0;
    if (KV_STS_SUCCESS(ui_->FatalCheck(KvGetSuccessors(&count, &attribute, object, "KvAttributeTypeOf")))) {
      ReadName(attribute, &attribute_name);
    }
  }
  return text + Bracket(object, attribute_name);
}

// An ordinary object: the value of the first attribute of its class that an entry-point
// dictionary or an index keys.
std::string ObjectDescriber::DescribeByKey(KvOid object) const {
  KvOid class_oid = 0;
  if (!KV_STS_SUCCESS(ui_->FatalCheck(KvGetObjectClass(&class_oid, object)))) {
    return ObjectLabel(STS_KORVANE_SUCCESS, object);
  }
  KvSize count = 0;
  LibraryMemory attributes;
  KvOid* ids = nullptr;
  const KvStatus listed = ui_->FatalCheck(Kv_MGetAllAttributes(&count, &ids, class_oid));
  // Handed to the guard before the status is looked at, so none of the returns below has to free
  // the list.
  attributes.block = ids;
  KvOid key = 0;
  // Id 0 stands for "no key yet". The loop ends at the first keyed attribute, does not run at all
  // if the listing failed, and costs up to two database calls for each attribute it passes.
  for (KvSize i = 0; KV_STS_SUCCESS(listed) && i < count && key == 0; ++i) {
    if (HasSuccessors(ids[i], "KvEntryPoint") || HasSuccessors(ids[i], "KvCriterionOf")) key = ids[i];
  }
  std::string key_name;
  if (key == 0 || !ReadName(key, &key_name)) return ObjectLabel(STS_KORVANE_SUCCESS, object);
  std::string value;
  const ValueHandler* handler = nullptr;
  values_->ValueText(object, key_name, key, &value, &handler, false);
  // An empty value or one of the fixed texts would not tell objects apart, so the class and id
  // label is used instead.
  if (value.empty() || IsFixedText(value)) return ObjectLabel(STS_KORVANE_SUCCESS, object);
  std::string class_name;
  ClassNameOf(object, &class_name);
  // A value of 32 characters stays whole; one of 40 becomes its first 31 characters and "...", 34
  // in all.
  if (value.size() > kKeyTextLength) value = value.substr(0, kKeyTextLength - 1) + "...";
  return value + " <" + class_name + " 0x" + Hex(object) + ">";
}

// The order of the tests decides the result. Predefined objects come first and show their bare
// name, even when they are attributes, relationships or types themselves. Where a name cannot be
// read, the later tests still apply, and DescribeByKey takes whatever is left.
std::string ObjectDescriber::DescribeObject(KvOid object) const {
  const KvStatus locked = ui_->FatalCheck(KvLockObjects(1, object, KVREAD));
  // Having no transaction is accepted and the description goes on without a lock. Other failures
  // end here, and ObjectLabel turns the status into "locked" or "deleted".
  if (locked != STS_KORVANE_SUCCESS && locked != STS_KORVANE_NOTRANS) return ObjectLabel(locked, object);
  std::string name;
  if (IsPredefined(object) && ReadName(object, &name)) return name;
  if (IsInstance(object, "KvAttribute") && ReadName(object, &name)) {
    return DescribeProperty(object, name, "KvAttributeOf");
  }
  if (IsInstance(object, "KvRelationship") && ReadName(object, &name)) {
    return DescribeProperty(object, name, "KvRelationshipOf");
  }
  // Domains are excluded here and fall through to the description by key.
  if (IsInstance(object, "KvType") && !IsInstance(object, "KvDomain")) return DescribeType(object);
  return DescribeByKey(object);
}

// Returns the number of successors described. Both lists are emptied first, so every early return
// leaves an empty set and 0. A limit of 0 or less means no cut.
int ObjectDescriber::DescribedSuccessors(KvOid object, KvOid relationship, SuccessorSet* successors,
                                         int limit) const {
  successors->descriptions.clear();
  successors->ids.clear();
  // Schema objects are instances of predefined classes: their successors are never cut.
  KvOid class_oid = 0;
  const bool predefined =
      IsPredefined(object) ||
      (KV_STS_SUCCESS(ui_->FatalCheck(KvGetObjectClass(&class_oid, object))) && IsPredefined(class_oid));
  KvSize count = 0;
  if (!KV_STS_SUCCESS(ui_->FatalCheck(Kv_GetSuccessors(&count, nullptr, object, relationship))) ||
      count == 0) {
    return 0;
  }
  // The vector is sized from the counting call, then shrunk to the count the second call reports,
  // so no unfilled ids remain.
  std::vector<KvOid> ids(count);
  if (!KV_STS_SUCCESS(ui_->FatalCheck(Kv_GetSuccessors(&count, ids.data(), object, relationship)))) return 0;
  ids.resize(count);
  // With a limit of 50, an ordinary object with 120 successors shows the first 50. The cut comes
  // before the descriptions are built, because each of them takes a lock and several reads.
  if (!predefined && limit > 0 && ids.size() > static_cast<size_t>(limit))
    ids.resize(static_cast<size_t>(limit));
  for (KvOid id : ids) successors->descriptions.push_back(DescribeObject(id));
  // This has to follow the loop, which still reads the objects, and precede the move below, which
  // empties the vector the call takes its ids from.
  ui_->FatalCheck(KvFreeNumObjects(static_cast<KvSize>(ids.size()), ids.data()));
  successors->ids = std::move(ids);
  return successors->count();
}

// ---- Displayed objects and relationship lists -----------------------------------------

std::unique_ptr<DisplayedObject> ObjectDescriber::LoadDisplayedObject(KvOid object) const {
  KvOid name_attribute = 0;
  KvOid class_oid = 0;
  char class_name[kNameBuffer] = "";
  KvSize size = kNameBuffer;
  if (!KV_STS_SUCCESS(ui_->FatalCheck(KvGetAttribute(&name_attribute, "KvName"))) ||
      !KV_STS_SUCCESS(ui_->FatalCheck(KvGetObjectClass(&class_oid, object))) ||
      !KV_STS_SUCCESS(ui_->FatalCheck(
          Kv_GetValue(class_oid, name_attribute, nullptr, class_name, nullptr, &size, nullptr)))) {
    return nullptr;
  }
  auto record = std::make_unique<DisplayedObject>(object, DescribeObject(object));
  const int limit = CurrentBrowsePreferences().number_of_objects;

  using ListCall = KvStatus (*)(KvSize*, KvOid**, KvOid);
  // The three listing calls share one signature, so a table can drive a single loop. Its order is
  // the order of the entries: attributes, then relationships, then inverses.
  struct Section {
    ListCall list;
    bool relationship;
    bool only_with_successors;
  };
  const Section sections[] = {
      {Kv_MGetAllAttributes, false, false},
      {Kv_MGetAllRelationships, true, false},
      {Kv_MGetAllInverseRelationships, true, true},
  };
  for (const Section& section : sections) {
    KvSize count = 0;
    KvOid* ids = nullptr;
    LibraryMemory memory;
    // One failed listing or unreadable name discards the record built so far, so the caller never
    // gets a partial one. LoadRelationshipLists below skips such entries instead.
    if (!KV_STS_SUCCESS(ui_->FatalCheck(section.list(&count, &ids, class_oid)))) return nullptr;
    memory.block = ids;
    for (KvSize i = 0; i < count; ++i) {
      std::string name;
      if (!ReadName(ids[i], &name)) return nullptr;
      if (!section.relationship) {
        std::string text;
        const ValueHandler* handler = nullptr;
        // The name is needed for the lookup here and is moved into the record only afterwards.
        values_->ValueText(object, name, ids[i], &text, &handler, true);
        record->AddAttribute(std::move(name), handler, std::move(text));
        continue;
      }
      SuccessorSet successors;
      DescribedSuccessors(object, ids[i], &successors, limit);
      // Inverse relationships without successors are left out, while forward ones are listed even
      // when empty.
      if (section.only_with_successors && successors.count() == 0) continue;
      record->AddRelationship(std::move(name), std::move(successors));
    }
  }
  return record;
}

// Adds to the two lists without clearing them, so the caller passes empty ones. If the class
// cannot be found, both stay unchanged.
void ObjectDescriber::LoadRelationshipLists(KvOid object, RelationshipList* relationships,
                                            RelationshipList* inverses) const {
  KvOid class_oid = 0;
  if (!KV_STS_SUCCESS(ui_->FatalCheck(KvGetObjectClass(&class_oid, object)))) return;
  const int limit = CurrentBrowsePreferences().number_of_objects;
  using ListCall = KvStatus (*)(KvSize*, KvOid**, KvOid);
  const std::pair<ListCall, RelationshipList*> sections[] = {
      {Kv_MGetAllRelationships, relationships},
      {Kv_MGetAllInverseRelationships, inverses},
  };
  for (const auto& [list, out] : sections) {
    KvSize count = 0;
    KvOid* ids = nullptr;
    LibraryMemory memory;
    if (!KV_STS_SUCCESS(ui_->FatalCheck(list(&count, &ids, class_oid)))) continue;
    memory.block = ids;
    for (KvSize i = 0; i < count; ++i) {
      std::string name;
      if (!ReadName(ids[i], &name)) continue;
      SuccessorSet successors;
      // Here relationships without successors are dropped in both directions, so the tree built
      // from these lists gets no empty relationship nodes.
      if (DescribedSuccessors(object, ids[i], &successors, limit) > 0)
        out->Add(name, ids[i], std::move(successors));
    }
  }
}

bool ObjectDescriber::CreateObject(KvOid* object, const std::string& class_name) const {
  // The library writes the new id straight into *object; it is meaningful only when the function
  // returns true.
  const KvStatus status = ui_->FatalCheck(KvCreateObject(object, class_name.c_str()));
  ui_->ReportStatus(status, std::string());
  return KV_STS_SUCCESS(status);
}

bool ObjectDescriber::RemoveObject(KvOid object) const {
  const KvStatus status = ui_->FatalCheck(KvRemoveObject(object));
  // The status is reported on success as well as on failure.
  ui_->ReportStatus(status, std::string());
  return KV_STS_SUCCESS(status);
}

}  // namespace kveditor
