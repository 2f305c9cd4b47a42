// A data document written object by object: the header, the instruction, the root, each
// top-level object with its values and relationships, and the root's end.
#ifndef KVXML_DOCUMENTWRITER_H
#define KVXML_DOCUMENTWRITER_H

#include <functional>
#include <string>
#include <vector>

#include "exportschema.h"
#include "successorplan.h"
#include "kvxml/importer.h"
#include "valuewriter.h"

namespace kvxml {

class DocumentWriter {
 public:
  // Counts into `stats` (top-level objects and all objects written).
  DocumentWriter(ExportSink& sink, ExportForm form, XMLImportStats& stats)
      : sink_(sink), form_(form), values_(sink, form), stats_(stats) {}

  // The XML declaration and the two generation comments.
  KvStatus Header();
  // Plans a document of the listed objects (see successorplan.h): the successors written,
  // and in the plain form the keys the instruction declares. Before Instruction; without
  // it every successor is written.
  KvStatus PlanListed(const KvOid* oids, int count);
  // The `kv_xml` instruction: plain (with the planned key declarations), or (oid form)
  // with `prealloc` the number of objects of every class that is not predefined.
  KvStatus Instruction();
  KvStatus RootStart();
  KvStatus RootEnd();
  // Writes `object` as a top-level object, then drops it from the client cache (in the
  // file forms).
  KvStatus TopLevel(KvOid object);

 private:
  // The element of a loaded object: `start` is its start tag without ">", then its values
  // and relationships one level deeper.
  KvStatus ObjectElement(KvOid object, ExportClass* cls, const std::string& start, int depth);
  KvStatus Relationship(KvOid object, ExportClass* owner, const ExportRelationship& relationship, int depth);
  // A plain-form relationship element naming its target by its key; false in *written
  // when the plan leaves the target out.
  KvStatus PlainTarget(KvOid target, ExportClass* cls, const std::string& reference, int depth, bool* written);
  // A relationship element of the indented form: the target in full, or only its key
  // value when it was written already for the same top-level object.
  KvStatus IndentedTarget(KvOid target, ExportClass* cls, const ExportRelationship& relationship, int depth);
  std::string Indent(int depth) const;

  ExportSink& sink_;
  ExportForm form_;
  ValueWriter values_;
  ExportSchema schema_;
  XMLImportStats& stats_;
  std::vector<KvOid> visited_;  // indented form: objects written for the current top-level object
  SuccessorPlan plan_;
};

// The number of objects of every class that is not a predefined meta-schema class.
KvStatus CountDataObjects(int32_t* count);

// Runs `each` on every object of the stream that `open` opens (a client status), until
// the end of the stream or the first failure; the stream is closed either way.
KvStatus ForEachInstance(const std::function<KvStatus(KvStream*)>& open,
                         const std::function<KvStatus(KvOid)>& each);
// The same over every class of the database.
KvStatus ForEachClass(const std::function<KvStatus(KvOid)>& each);

}  // namespace kvxml

#endif  // KVXML_DOCUMENTWRITER_H
