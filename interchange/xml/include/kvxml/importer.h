// The XML importer: top-level elements of a data document turned into database objects
// through the client interface on the calling thread's current connection.
//
// Objects are found by declared primary keys (entry-point dictionary or index) or, in
// the oid form, by the document's object identifiers; the others are created with
// preallocated identifiers; values are converted from text by the attribute's type and
// relationships are linked. Elements are applied as they are parsed (whole-document
// import), in ordered batches, or parsed into a list of objects that the caller applies
// when it chooses.
//
// Threading: the statistics, the batch, the current object list and the current document
// are process-wide; one import runs at a time in a process. A thread may apply objects
// with an apply context of its own (SetThreadApplyContext), which keeps its own
// statistics and objects.
//
// Every function returns a KVXML status (status.h); a failure also sets the calling
// thread's text, and a failed client call is KORVANE_ERROR with the client's text (its
// status kept in the thread's record).
#ifndef KVXML_IMPORTER_H
#define KVXML_IMPORTER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvane.h"
#include "kvxml/format.h"
#include "kvxml/markup.h"

// A primary-key declaration resolved against the schema.
struct XMLKeyDeclaration {
  KvOid attribute = 0;
  KvOid dictionary = 0;  // the entry-point dictionary that finds the key, or 0
  KvOid index = 0;       // the index that finds the key, or 0
};

// The document-oid table of the oid form: a document's object identifiers mapped to the
// objects made for them in this database. Insertions of the current batch are recorded
// so that an aborted batch can take them back.
class XMLOidTable {
 public:
  // `expected` is the document's `prealloc`; the table starts with room for at most a
  // few thousand entries and grows as needed.
  explicit XMLOidTable(int32_t expected);
  bool Find(int64_t document_oid, KvOid* object) const;
  // False when the document oid is present already (nothing changes then).
  bool Insert(int64_t document_oid, KvOid object);
  size_t size() const { return map_.size(); }

  void BeginBatch() { journal_.clear(); }
  // The object made last since BeginBatch (not one made earlier and claimed); 0 when the
  // batch made none.
  KvOid LastMadeInBatch() const;
  void RollbackBatch();

 private:
  std::unordered_map<int64_t, KvOid> map_;
  std::vector<int64_t> journal_;  // inserted in the current batch
};

// The objects one import run has created, and whether each one's own top-level element
// has come yet (an object made for a reference waits for its element). Journaled per
// batch like the oid table.
class XMLCreatedObjects {
 public:
  // `by_reference`: made for a relationship element, not for its own element.
  void Note(KvOid object, bool by_reference);
  // True, and the object counts as arrived, when it was made for a reference of this run
  // and its own element had not come yet.
  bool ClaimReferenced(KvOid object);
  // True while the object, made for a reference of this run, waits for its own element.
  bool Waiting(KvOid object) const;

  void BeginBatch() { journal_.clear(); }
  // The object made last since BeginBatch (not one made earlier and claimed); 0 when the
  // batch made none.
  KvOid LastMadeInBatch() const;
  void RollbackBatch();
  void Clear();

 private:
  struct Change {
    KvOid object;
    bool existed;
    bool waiting;  // the state before the change
  };
  std::unordered_map<KvOid, bool> waiting_;  // object -> made for a reference, element not come
  std::vector<Change> journal_;
};

// What an import run keeps across batches: the document-oid table (oid form) and the
// created objects.
struct XMLRunObjects {
  std::unique_ptr<XMLOidTable> oid_table;
  XMLCreatedObjects created;

  void BeginBatch();
  void RollbackBatch();
};

// The settings of a document's `kv_xml` instruction, resolved against the schema, and
// the document's run objects. Owned by the handle (or the import call) that read it.
struct XMLDocument {
  XMLKeyDeclaration keys[kvxml::kMaxKeyDeclarations];
  int16_t key_count = 0;
  bool oid_form = false;
  bool container = false;
  int32_t prealloc = 0;  // the instruction's `prealloc`; 0 without it
  XMLRunObjects run;

  // The declaration for `attribute`, or null.
  const XMLKeyDeclaration* KeyFor(KvOid attribute) const;
};

// An attribute element of an object element.
struct XMLValue {
  KvOid attribute = 0;
  std::string name;
  bool has_text = false;  // false when the element had no text
  std::string text;
  bool key = false;       // the value of a declared primary key, or key-marked
  bool has_basic_type = false;
  std::string basic_type;  // the element's KvBasicType
  std::vector<XMLTagAttribute> tag_attributes;

  // Adds a tag attribute; one named KvBasicType (any case) also sets basic_type.
  void AddTagAttribute(const std::string& name, const std::string& value);
  // The value of the first tag attribute named `name` (case matters), or null.
  const std::string* FindTagAttribute(const char* name) const;
};

struct XMLObject;

// A relationship element of an object element.
struct XMLLink {
  enum Action { kNone = 0, kAppend = 1, kRemove = 2 };
  KvOid relationship = 0;
  std::string name;
  int64_t document_oid = 0;  // from an `oid` attribute; 0 without one
  std::unique_ptr<XMLObject> target;
  Action action = kNone;
  std::vector<XMLTagAttribute> tag_attributes;
};

// An object element, parsed against the schema. Applying it does not change it, so one
// parsed object may be applied by several threads.
struct XMLObject {
  std::string class_name;
  KvOid class_oid = 0;
  std::vector<XMLTagAttribute> tag_attributes;
  int key_value = -1;  // index in `values` of the value of a declared primary key
  std::vector<XMLValue> values;
  std::vector<XMLLink> links;

  const XMLValue* key() const { return key_value >= 0 ? &values[key_value] : nullptr; }
  // The decimal value of the first tag attribute named `oid`; 0 without one.
  int64_t document_oid() const;
};

// Parsed objects, owned by the list.
class XMLObjectList {
 public:
  explicit XMLObjectList(int capacity) : capacity_(capacity) {}
  ~XMLObjectList();
  XMLObjectList(const XMLObjectList&) = delete;
  XMLObjectList& operator=(const XMLObjectList&) = delete;

  // Deletes every object.
  void clear() { objects_.clear(); }
  // The object at `index`, or null outside 0 .. count() - 1.
  XMLObject* at(int index) const;
  int count() const { return static_cast<int>(objects_.size()); }
  int capacity() const { return capacity_; }
  // False when the list is full (the object is dropped then).
  bool Add(std::unique_ptr<XMLObject> object);

 private:
  int capacity_;
  std::vector<std::unique_ptr<XMLObject>> objects_;
};

// Statistics of the last import (and the exporter's counts).
struct XMLImportStats {
  int32_t objects_read = 0;      // top-level elements
  int32_t objects_created = 0;   // top-level objects created
  int32_t elements_read = 0;     // object elements, top-level and nested
  int32_t objects_applied = 0;
  int32_t objects_written = 0;   // by the exporter
  int32_t top_written = 0;       // top-level objects written by the exporter
  std::vector<KvOid> parsed_ids;
  std::vector<KvOid> created_ids;
  bool update = false;
  int import_state = 0;  // 1 after a reset, 2 after a whole-document import
  int export_state = 0;
  int32_t error_line = 0;  // line of the last syntax error
  // Elements skipped as neither an attribute nor a relationship of their object's class,
  // and the first kMaxSkippedNames of them as "Class.element", each once.
  int32_t elements_skipped = 0;
  std::vector<std::string> skipped_names;
  static constexpr size_t kMaxSkippedNames = 8;
  // Objects created for relationship elements whose own top-level element has not come
  // (yet): each holds only what its relationship elements gave. One that comes later
  // counts as created then, and is taken off here.
  int32_t made_for_references = 0;
  // Relationship successors an export left out because an import could not find them
  // again, and the first kMaxSkippedNames relationships they belong to ("Class.relationship").
  int32_t links_left_out = 0;
  std::vector<std::string> left_out_names;

  // Import state 1, counts 0, empty identifier lists.
  void Reset();
  // Counts a skipped element and keeps its name while there is room.
  void NoteSkipped(const std::string& name);
  // The same for a relationship successor an export left out.
  void NoteLeftOut(const std::string& name);
  // Keeps `name` in `names` once, while they are fewer than kMaxSkippedNames.
  static void NoteName(const std::string& name, std::vector<std::string>* names);
};

// The successors an object element named for one relationship, in document order.
struct XMLLinkOrder {
  KvOid object = 0;
  KvOid relationship = 0;
  std::vector<KvOid> successors;
};

// What the import needs to know of a relationship: whether it keeps its successors in
// order, and its inverse (0 when it has none) with the same of it.
struct XMLRelationshipFacts {
  bool ordered = false;
  KvOid inverse = 0;
  bool inverse_ordered = false;
};

// What applying objects keeps: the statistics, the type name in force for KV_ANY
// attributes (the last KvBasicType met on any value element; it stays across objects),
// and the size of the next identifier preallocation. The process has one; a thread may
// use its own.
struct XMLApplyContext {
  XMLImportStats stats;
  std::string any_type_name;
  int32_t prealloc_batch = 0;
  // Objects whose values the current document or batch wrote, checked before it ends.
  std::vector<KvOid> written;
  // Ordered relationships whose successors the current document or batch named, put in
  // the order named before it ends, whichever side of each link came first.
  std::vector<XMLLinkOrder> link_orders;
  // Inverse sides (object, relationship) that links of the current document or batch
  // changed, whose bounds are checked before it ends.
  std::vector<std::pair<KvOid, KvOid>> inverse_sides;
  // Relationships read so far.
  std::unordered_map<KvOid, XMLRelationshipFacts> relationships;
  // Run objects of a thread's own context; null: those of the document applied.
  std::unique_ptr<XMLRunObjects> own_run;
};

namespace kvxml {

// The calling thread's apply context: its own when set, else the process's.
XMLApplyContext& CurrentApplyContext();
// Makes `context` the calling thread's own (null: back to the process's). The context
// stays the caller's.
void SetThreadApplyContext(XMLApplyContext* context);

// Where the batch read last stands in its document, and an object its last apply made.
struct BatchPlace {
  int first_line = 0;  // the start tag of its first top-level element
  int last_line = 0;   // the end tag of its last one
  KvOid made = 0;      // an object the last apply of the batch created (0: it created none)
};
BatchPlace CurrentBatchPlace();

// For a caller that applies objects one by one (XMLApplyObject) and commits with the
// client's checks: puts the ordered relationships the objects applied since the last call
// named in the order they named, and forgets what was noted for checks the commit makes.
// Call it after the last object of the transaction. SUCCESS, or KORVANE_ERROR with the
// client's text.
KvStatus FinishAppliedBatch();

// Takes back what the last applied batch entered in its document's oid table and list
// of created objects, after its transaction was aborted, so that applying the batch
// again makes fresh objects. SUCCESS.
KvStatus RollbackObjectBatch();

}  // namespace kvxml

extern "C" {

// Makes a list of room `capacity`, which becomes the current list. The caller deletes
// it (it then stops being the current list).
XMLObjectList* XMLCreateObjectList(int capacity);

// Resets the statistics, parses the next top-level element of the document and appends
// its parsed object to the current list. SUCCESS, ENDOFSTREAM, INVALXML with the line,
// INVALSTREAM for a handle that is not open, KORVANE_ERROR when a schema lookup fails or
// the list is full (or there is none).
KvStatus XMLParseNextObject(int handle);

// Writes one parsed object as a top-level object, by the current document's rules. SUCCESS
// or the failing status. NULLPOINTER for a null object or when no document is current.
KvStatus XMLApplyObject(const XMLObject* object);

// Resets the statistics and reads up to `count` top-level elements of the document into
// the batch, unbuilt. SUCCESS, ENDOFSTREAM once the document has ended and the batch is
// empty, or the read's failure.
KvStatus XMLParseObjectBatch(int handle, int count);
// Orders the batch by key when its first element holds a key mark. SUCCESS.
KvStatus XMLSortObjectBatch(void);
// Applies every element of the batch, by the rules of the handle's document. The counts
// and arrays work as for XMLImportFile.
KvStatus XMLApplyObjectBatch(int* read_count, int* created_count, KvOid* parsed_ids, KvOid* created_ids,
                             int handle, int update);
// Frees the batch. SUCCESS.
KvStatus XMLReleaseObjectBatch(void);

// Parses and applies a whole document into the current transaction, each top-level
// element as soon as it is parsed. On entry the counts give the room of their arrays (an
// array may be null; a count may be null only with its array); on return they hold the
// numbers read and created, and the arrays the identifiers of the top-level objects read
// and of those created (NOTENOUGHSPACE when one does not fit). The line of a syntax error
// is stored through `line` (may be null). NULLPOINTER without input.
KvStatus XMLImportFile(int* read_count, int* created_count, KvOid* parsed_ids, KvOid* created_ids, FILE* file,
                       int update, int* line);
KvStatus XMLImportString(int* read_count, int* created_count, KvOid* parsed_ids, KvOid* created_ids,
                         const char* text, int update, int* line);
// The same, with the arrays allocated by the library (malloc; the caller frees them).
KvStatus XMLMImportFile(int* read_count, int* created_count, KvOid** parsed_ids, KvOid** created_ids, FILE* file,
                        int update, int* line);
KvStatus XMLMImportString(int* read_count, int* created_count, KvOid** parsed_ids, KvOid** created_ids,
                          const char* text, int update, int* line);

// Parses a whole document into `document` (its instruction) and appends the parsed
// object of each top-level element to the current list; nothing is written. SUCCESS,
// the status of a failed object, or INVALXML with the line (also stored through `line`).
KvStatus XMLParseObjectsFile(XMLDocument* document, FILE* file, int* line);
KvStatus XMLParseObjectsString(XMLDocument* document, const char* text, int* line);

// Counters of the last whole-document import; NOTIMPORTED unless one has succeeded since
// the statistics were last reset.
KvStatus XMLGetReadCount(int* count);
KvStatus XMLGetCreatedCount(int* count);
KvStatus XMLGetElementCount(int* count);
KvStatus XMLGetAppliedCount(int* count);

}  // extern "C"

#endif  // KVXML_IMPORTER_H
