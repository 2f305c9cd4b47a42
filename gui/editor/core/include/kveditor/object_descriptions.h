// Object descriptions and displayed objects: the one-line text the editor shows for any
// object (a schema object by its name, an attribute or relationship with its class, a type
// with its attribute, an ordinary object by its key value), one object loaded with all its
// values and relationships for the form, an object's relationships for the tree, and the
// creation and removal of objects.
//
// Every client status passes through the user interface's fatal check. Threading: the
// user-interface thread only.
#ifndef KVEDITOR_OBJECT_DESCRIPTIONS_H
#define KVEDITOR_OBJECT_DESCRIPTIONS_H

#include <memory>
#include <string>
#include <vector>

#include "korvane.h"

namespace kveditor {

class EditorUi;
class ValueHandler;
class ValueHandlers;

// The successors of an object through one relationship, each with its description.
struct SuccessorSet {
  std::vector<std::string> descriptions;
  std::vector<KvOid> ids;
  int count() const { return static_cast<int>(ids.size()); }
};

// One object with its attribute values as text and its relationships' successors: a
// snapshot taken when it was loaded.
class DisplayedObject {
 public:
  DisplayedObject(KvOid object, std::string label) : object_(object), label_(std::move(label)) {}

  KvOid object() const { return object_; }
  const std::string& label() const { return label_; }
  int entry_count() const { return static_cast<int>(entries_.size()); }
  // Attribute or relationship name of entry i.
  const std::string& entry_name(int i) const { return entries_[i].name; }
  bool is_relationship(int i) const { return entries_[i].relationship; }
  // The handler that edits attribute entry i; null for a relationship entry, or for an
  // attribute whose value could not be read.
  const ValueHandler* entry_handler(int i) const { return entries_[i].handler; }
  // An attribute entry's value text, or a relationship entry's description of successor j.
  const std::string& entry_value_text(int i, int j = 0) const;
  // 0 for an attribute entry.
  int successor_count(int i) const { return entries_[i].successors.count(); }
  // 0 for an attribute entry.
  KvOid successor(int i, int j) const;

  void AddAttribute(std::string name, const ValueHandler* handler, std::string text);
  // Attribute entry i now holds the value `text`, stored through `handler`.
  void SetAttributeValue(int i, const ValueHandler* handler, std::string text);
  void AddRelationship(std::string name, SuccessorSet successors);

 private:
  struct Entry {
    std::string name;
    bool relationship = false;
    const ValueHandler* handler = nullptr;
    std::string text;
    SuccessorSet successors;
  };
  KvOid object_;
  std::string label_;
  std::vector<Entry> entries_;
};

// An object's relationships (or inverse relationships) that have successors, for the tree.
class RelationshipList {
 public:
  int count() const { return static_cast<int>(entries_.size()); }
  const std::string& name(int i) const { return entries_[i].name; }
  KvOid relationship(int i) const { return entries_[i].relationship; }
  int successor_count(int i) const { return entries_[i].successors.count(); }
  const std::string& description(int i, int j) const { return entries_[i].successors.descriptions[j]; }
  KvOid successor(int i, int j) const { return entries_[i].successors.ids[j]; }

  void Add(std::string name, KvOid relationship, SuccessorSet successors);

 private:
  struct Entry {
    std::string name;
    KvOid relationship = 0;
    SuccessorSet successors;
  };
  std::vector<Entry> entries_;
};

class ObjectDescriber {
 public:
  ObjectDescriber(EditorUi& ui, const ValueHandlers& values) : ui_(&ui), values_(&values) {}

  // The description of object; it never fails (a label stands in).
  std::string DescribeObject(KvOid object) const;
  // The name of object's class.
  KvStatus ClassNameOf(KvOid object, std::string* name) const;
  // "<Class 0x1A2B>", with " locked" or " deleted" before the '>' for a status other
  // than SUCCESS; "Object" when the class name cannot be read.
  std::string ObjectLabel(KvStatus status, KvOid object) const;
  // The successors of object through relationship, described, at most limit of them
  // (0: no limit) unless object or its class is predefined. Returns their number.
  int DescribedSuccessors(KvOid object, KvOid relationship, SuccessorSet* successors, int limit) const;
  // Null when the object, its class or a property name cannot be read.
  std::unique_ptr<DisplayedObject> LoadDisplayedObject(KvOid object) const;
  void LoadRelationshipLists(KvOid object, RelationshipList* relationships, RelationshipList* inverses) const;

  // Create and remove report a failure themselves; true when they succeeded.
  bool CreateObject(KvOid* object, const std::string& class_name) const;
  bool RemoveObject(KvOid object) const;
  bool IsPredefined(KvOid object) const;

 private:
  bool IsInstance(KvOid object, const char* class_name) const;
  bool ReadName(KvOid object, std::string* name) const;
  std::string DescribeProperty(KvOid object, const std::string& name, const char* owner_relationship) const;
  std::string DescribeType(KvOid object) const;
  std::string DescribeByKey(KvOid object) const;
  bool HasSuccessors(KvOid object, const char* relationship) const;
  std::string Bracket(KvOid object, const std::string& owner) const;

  EditorUi* ui_;
  const ValueHandlers* values_;
};

}  // namespace kveditor

#endif  // KVEDITOR_OBJECT_DESCRIPTIONS_H
