// Values converted from document text and set on objects.
#include "convert.h"

#include <algorithm>

#include "kvxml/status.h"
#include "schemainfo.h"

namespace kvxml {

namespace {

// Folds the client's success statuses into the one success code of this module and reports the
// rest, so callers need not tell the two sets of codes apart.
KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

bool NeedsPrecision(int32_t type) { return type == KV_NUMERIC || type == KV_NUMERIC_LIST || type == KV_ANY; }

// Appends after the value's last element (the client's append position).
constexpr KvSize kAppend = static_cast<KvSize>(-1);

}  // namespace

// Fills in only what the type calls for: the encoding for text, precision and scale where
// NeedsPrecision holds, and otherwise the type alone. facts->object is not set here; Write does
// that.
KvStatus ReadAttributeFacts(KvOid attribute, AttributeFacts* facts) {
  facts->attribute = attribute;
  const KvStatus status = AttributeBasicType(attribute, &facts->type);
  if (!ClientOk(status)) {
    // Only an attribute without a type has none to tell; any other failure (a lost
    // connection) is the client's own.
    if (!kv::SameMessage(status, STS_KORVANE_OBJECTNOTFOUND)) return ReportClient(status);
    return Report(STS_KVXML_NOATTTYPE, AttributeName(attribute).c_str());
  }
  if (HoldsText(facts->type)) return Client(AttributeIsUtf16(attribute, &facts->utf16));
  if (!NeedsPrecision(facts->type)) return STS_KVXML_SUCCESS;
  return Client(AttributePrecisionScale(attribute, &facts->precision, &facts->scale));
}

// The pointer leads into pending_ and is good only until an entry is added or removed. Write adds
// an entry only when none is found, so an attribute has at most one.
ObjectValueWriter::PendingList* ObjectValueWriter::FindPending(KvOid attribute) {
  for (PendingList& pending : pending_) {
    if (pending.attribute == attribute) return &pending;
  }
  return nullptr;
}

// Discards a gathered list without sending it; the other lists keep their order. Does nothing when
// the attribute has no list.
void ObjectValueWriter::DropPending(KvOid attribute) {
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [&](const PendingList& pending) { return pending.attribute == attribute; }),
                 pending_.end());
}

KvStatus ObjectValueWriter::SetPending(KvOid attribute) {
  PendingList* pending = FindPending(attribute);
  if (pending == nullptr) return STS_KVXML_SUCCESS;
  // The entry is dropped only after this call, which still uses its value, name and text. It is
  // dropped on failure too.
  const KvStatus status = NameRefusal(Set(attribute, pending->value), attribute, pending->name, pending->text);
  DropPending(attribute);
  return status;
}

KvStatus ObjectValueWriter::NameRefusal(KvStatus status, KvOid attribute, const std::string& name,
                                        const std::string& text) {
  // `status` no longer carries the client's own code, so the last client status is consulted. Call
  // this directly after Set, before another client call can replace that status.
  if (KV_STS_SUCCESS(status) || LastClientStatus() != STS_KORVANE_NUMERICOVERFLOW) return status;
  return RefuseElement(attribute, name, KvError(), text);
}

KvStatus ObjectValueWriter::Set(KvOid attribute, ElementValue& value) {
  // Declared outside the call because `pointer` may refer to its storage, which must last until
  // the client has taken the value.
  std::vector<const char*> pointers;
  void* pointer = value.Pointer(&pointers);
  // An empty list is one of rank 0: the client refuses a dimension of 0.
  if (!value.list || value.count == 0) return Client(Kv_SetValue(object_, attribute, value.type, pointer, 0));
  // A list goes as one dimension: three elements are sent as rank 1 with dimension 3.
  return Client(Kv_SetValue(object_, attribute, value.type, pointer, 1, static_cast<KvSize>(value.count)));
}

KvStatus ObjectValueWriter::SetNull(KvOid attribute) {
  return Client(Kv_SetValue(object_, attribute, KV_NULL, nullptr, 0));
}

KvStatus ObjectValueWriter::WritePiece(KvOid attribute, ElementValue& value) {
  // What came before this piece for the attribute is in place before the piece adds to it.
  KvStatus status = SetPending(attribute);
  if (!KV_STS_SUCCESS(status)) return status;
  if (value.first_segment) {
    // Setting null first removes the old value, so a shorter new one leaves no old tail behind. If
    // the first piece is empty, the value stays null.
    status = SetNull(attribute);
    if (!KV_STS_SUCCESS(status) || value.count == 0) return status;
    return Client(Kv_SetListElements(object_, attribute, value.type, value.data.data(), value.count, 0, 0));
  }
  if (value.count == 0) return STS_KVXML_SUCCESS;
  // With pieces of 4 and 3 elements, the first is written at position 0 and the second lands after
  // it, 7 in all.
  return Client(Kv_SetListElements(object_, attribute, value.type, value.data.data(), value.count, kAppend, 0));
}

// Reads the element by its attribute's type, then acts on the outcome. Single values, nulls and
// pieces go to the client at once, while lists wait in pending_ for Finish or for a piece of the
// same attribute.
KvStatus ObjectValueWriter::Write(const XMLValue& value) {
  AttributeFacts facts;
  KvStatus status = ReadAttributeFacts(value.attribute, &facts);
  if (!KV_STS_SUCCESS(status)) return status;
  facts.object = object_;
  ElementValue element;
  status = ReadElementValue(value, facts, context_.any_type_name, &element);
  if (!KV_STS_SUCCESS(status)) return status;
  switch (element.action) {
    case ElementValue::Action::kLeave:
      return STS_KVXML_SUCCESS;
    case ElementValue::Action::kSetNull:
      // Without this, Finish would write the earlier list over the null.
      DropPending(value.attribute);
      return SetNull(value.attribute);
    case ElementValue::Action::kPiece:
      return WritePiece(value.attribute, element);
    case ElementValue::Action::kSet:
      break;
  }
  if (!element.list) {
    // The later single value wins, so a list gathered before it must not be written by Finish.
    DropPending(value.attribute);
    return NameRefusal(Set(value.attribute, element), value.attribute, value.name, value.text);
  }
  PendingList* pending = FindPending(value.attribute);
  if (pending == nullptr) {
    pending_.push_back({value.attribute, std::move(element), value.name, value.text});
  } else if (element.accumulates && pending->value.type == element.type) {
    // The texts are joined along with the values: "1 2" followed by "3" is named as "1 2 3" if the
    // client refuses the list.
    pending->value.Append(std::move(element));
    pending->text += " " + value.text;
  } else {
    // Replaces the earlier list but keeps its place in the order of writing.
    pending->value = std::move(element);
    pending->text = value.text;
  }
  return STS_KVXML_SUCCESS;
}

KvStatus ObjectValueWriter::Finish() {
  for (PendingList& pending : pending_) {
    const KvStatus status =
        NameRefusal(Set(pending.attribute, pending.value), pending.attribute, pending.name, pending.text);
    // Leaves at the first refusal: lists before it are already set, and those after it are not
    // written.
    if (!KV_STS_SUCCESS(status)) return status;
  }
  pending_.clear();
  return STS_KVXML_SUCCESS;
}

}  // namespace kvxml
