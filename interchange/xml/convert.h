// Attribute elements of one object element written into the database: each element's
// text is read by the attribute's type (valuetext.h) and the value is set through the
// client interface on the current connection.
#ifndef KVXML_CONVERT_H
#define KVXML_CONVERT_H

#include <string>
#include <vector>

#include "kvxml/importer.h"
#include "valuetext.h"

namespace kvxml {

// The type, and for numerics the precision and scale, of `attribute`. NOATTTYPE with the
// attribute's name when its type cannot be read; KORVANE_ERROR when its precision cannot.
KvStatus ReadAttributeFacts(KvOid attribute, AttributeFacts* facts);

// Writes the values of one object element, in document order. Repeated elements of a list
// attribute add to the list built so far within this object (a string list grows by one
// entry per element); the lists are set by Finish. Byte pieces are written as they come:
// segment "1" starts the value anew, any other segment appends.
//
// Every failure stops the object: NOATTTYPE, INVALATTVALUE, TYPENOTSUPPORTED as reading
// reports them (the attribute's value is not changed); INVALATTVALUE with the client's
// text when the client refuses to store the value as a number its attribute cannot hold
// (NUMERICOVERFLOW); KORVANE_ERROR when the client refuses it otherwise.
class ObjectValueWriter {
 public:
  ObjectValueWriter(XMLApplyContext& context, KvOid object) : context_(context), object_(object) {}

  KvStatus Write(const XMLValue& value);
  // Sets the lists gathered. Call once, after the last Write.
  KvStatus Finish();

 private:
  struct PendingList {
    KvOid attribute;
    ElementValue value;
    std::string name;  // the attribute's element name and the texts of its elements,
    std::string text;  // which a refusal of the list names
  };

  PendingList* FindPending(KvOid attribute);
  void DropPending(KvOid attribute);
  KvStatus SetPending(KvOid attribute);
  KvStatus Set(KvOid attribute, ElementValue& value);
  KvStatus SetNull(KvOid attribute);
  KvStatus WritePiece(KvOid attribute, ElementValue& value);
  // A value the client refused to store (a number its attribute cannot hold) reported as
  // the format reports a value it cannot read: the attribute, the text, the client's text.
  static KvStatus NameRefusal(KvStatus status, KvOid attribute, const std::string& name, const std::string& text);

  XMLApplyContext& context_;
  KvOid object_;
  std::vector<PendingList> pending_;  // in the order their attributes first came
};

}  // namespace kvxml

#endif  // KVXML_CONVERT_H
