// Attribute values written as elements.
#include "valuewriter.h"

#include "kvbase/realtext.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kvxml/format.h"
#include "kvxml/status.h"
#include "valueforms.h"
#include "valuetext.h"

namespace kvxml {

namespace {

// Room of the printers' texts, as the format's writer gives them.
constexpr size_t kPrintRoom = 256;

// Turns each status that ClientOk accepts into STS_KVXML_SUCCESS, so callers need only one success
// test; a failure is reported before it is returned.
KvStatus Client(KvStatus status) { return ClientOk(status) ? STS_KVXML_SUCCESS : ReportClient(status); }

std::string TypeName(int32_t type) {
  const char* name = KvTypeToString(type);
  // A std::string must not be built from a null pointer, so a type without a name gives "".
  return name != nullptr ? name : "";
}

// A value read into library memory, freed when this goes.
struct ClientValue {
  // Each instance owns one buffer. It must not be copied, because both copies would free the same
  // memory.
  void* data = nullptr;
  ~ClientValue() { KvMFree(data); }
};

KvStatus PrintFailure(const std::string& text) { return Report(STS_KVXML_SYSTEMERROR, (text + "\n").c_str()); }

template <typename... Args>
std::string Formatted(const char* format, Args... args) {
  // snprintf cuts longer text at 511 characters; the callers here print one integer each, which
  // needs 20 at most.
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

template <typename T>
T Load(const void* value) {
  // Copied byte by byte because the address may be an offset into a packed list, with no alignment
  // promised for T.
  T out;
  std::memcpy(&out, value, sizeof out);
  return out;
}

// 16-bit units of a UTF-16 string up to its zero unit.
size_t Utf16Bytes(const uint8_t* chars) {
  // Moves by whole units, so a zero byte inside a unit does not end the text: the bytes 41 00 00
  // 00 give 2. The result is in bytes and leaves out the zero unit.
  size_t bytes = 0;
  while (chars[bytes] != 0 || chars[bytes + 1] != 0) bytes += 2;
  return bytes;
}

}  // namespace

// `value` points at one value in the caller's form, whose width must match CallerSize(type).
// `value_type` is the type of the whole attribute, such as KV_DATE_LIST when `type` is KV_DATE,
// and serves only the failure messages.
KvStatus ScalarText(int32_t type, const void* value, int32_t value_type, std::string* out) {
  char printed[kPrintRoom];
  switch (type) {
    // A character has no terminating zero, so the view is given its length of 1.
    case KV_CHAR:
      *out = EscapeText(std::string_view(static_cast<const char*>(value), 1));
      return STS_KVXML_SUCCESS;
    case KV_BOOLEAN: *out = Load<int32_t>(value) != 0 ? "True" : "False"; return STS_KVXML_SUCCESS;
    // Widened first so that the byte prints as a number: 200 becomes "200".
    case KV_BYTE: *out = Formatted("%u", static_cast<unsigned>(Load<uint8_t>(value))); return STS_KVXML_SUCCESS;
    case KV_SHORT: *out = Formatted("%d", static_cast<int>(Load<int16_t>(value))); return STS_KVXML_SUCCESS;
    case KV_INTEGER: *out = Formatted("%d", Load<int32_t>(value)); return STS_KVXML_SUCCESS;
    case KV_LONG: *out = Formatted("%" PRId64, Load<int64_t>(value)); return STS_KVXML_SUCCESS;
    // "%f" and "%e", with more digits where those would round the value.
    case KV_FLOAT: *out = kv::ExactRealText(Load<float>(value), 'f', 6, true); return STS_KVXML_SUCCESS;
    case KV_DOUBLE: *out = kv::ExactRealText(Load<double>(value), 'e', 6, false); return STS_KVXML_SUCCESS;
    case KV_DATE:
    case KV_TIMESTAMP: {
      const KvTimestamp timestamp = Load<KvTimestamp>(value);
      // As stored: dates and timestamps are read back the same way.
      const char* format = type == KV_DATE ? "%Y-%m-%D" : "%Y-%m-%D %H:%M:%S.%U";
      if (!KV_STS_SUCCESS(KvTimestampPrint(printed, sizeof printed, format, &timestamp, 1))) {
        return PrintFailure("KvTimePrint failed in WriteAttribute, " + TypeName(value_type));
      }
      *out = printed;
      return STS_KVXML_SUCCESS;
    }
    case KV_INTERVAL: {
      const KvInterval interval = Load<KvInterval>(value);
      if (!KV_STS_SUCCESS(KvIntervalPrint(printed, sizeof printed, "%s%D %H:%M:%S.%U", &interval))) {
        return PrintFailure(value_type == KV_INTERVAL ? "KvIntervalPrint failed in WriteAttribute, KV_INTERVAL"
                                                      : "KvIntervalPrint failed, KV_INTERVAL_LIST");
      }
      *out = printed;
      return STS_KVXML_SUCCESS;
    }
    case KV_NUMERIC: {
      const KvNumeric numeric = Load<KvNumeric>(value);
      if (!KV_STS_SUCCESS(KvNumericPrint(printed, sizeof printed, &numeric))) {
        return PrintFailure("KvNumericPrint failed in WriteAttribute, " + TypeName(value_type));
      }
      *out = printed;
      return STS_KVXML_SUCCESS;
    }
    // Strings and list types end here, since they are not scalars with a printed form.
    default:
      return Report(STS_KVXML_TYPENOTSUPPORTED, TypeName(type).c_str());
  }
}

std::string ValueWriter::Indent(int depth) const {
  // Two spaces per level, so depth 3 gives six. The cast makes a negative depth a huge length, so
  // depth must be zero or more.
  return form_ == ExportForm::kIndented ? std::string(2 * static_cast<size_t>(depth), ' ') : std::string();
}

// Leaves the start tag without its ">", so that callers can add further tag attributes before
// Element closes it.
std::string ValueWriter::Open(const ExportAttribute& attribute, int32_t type, int depth) const {
  std::string open = Indent(depth) + "<" + attribute.name;
  if (form_ == ExportForm::kOid) open += " " + std::string(kAttrBasicType) + "=\"" + TypeName(type) + "\"";
  return open;
}

// `extra` must be empty or begin with a blank, and `text` goes out as it stands, so callers escape
// it or turn it into hexadecimal first.
KvStatus ValueWriter::Element(const std::string& open, const std::string& extra, const std::string& text,
                              const ExportAttribute& attribute) {
  return sink_.Write(open + extra + ">" + text + "</" + attribute.name + ">\n");
}

// Text that XML can carry is escaped; other text becomes hexadecimal marked with the bytes
// encoding, which DecodeBytesForm turns back when reading.
KvStatus ValueWriter::TextElement(const std::string& open, std::string_view text, const ExportAttribute& attribute) {
  if (XmlCarries(text)) return Element(open, "", EscapeText(text), attribute);
  std::string hex;
  AppendHex(text.data(), text.size(), &hex);
  return Element(open, " " + std::string(kAttrCharEncoding) + "=\"" + kBytesEncoding + "\"", hex, attribute);
}

// Reads and writes one buffer at a time, each as its own numbered element. A value of two and a
// half buffers gives segments 1, 2 and 3, with the total 3 on the last. An exact two buffers gives
// segments 1 and 2 without a total, because the end shows only at the third read.
KvStatus ValueWriter::WritePieces(KvOid object, const ExportAttribute& attribute, int32_t type, int depth) {
  std::vector<uint8_t> piece(kBytePieceSize);
  for (int number = 1;; ++number) {
    // Set again in each round: it passes the room in and comes back as the number of bytes read.
    KvSize count = static_cast<KvSize>(kBytePieceSize);
    // The first piece from the start, the next ones after the piece read last.
    const KvSize offset = number == 1 ? 0 : static_cast<KvSize>(-2);
    const KvStatus status = Kv_GetListElements(object, attribute.oid, type, piece.data(), &count, offset);
    // Tested before the general failure check, because here this status means that the value has
    // no more bytes.
    if (status == STS_KORVANE_INVALLISTOFFSET) return STS_KVXML_SUCCESS;
    if (!ClientOk(status)) return ReportClient(status);
    // An empty first piece is still written, as segment 1 of 1 with no digits, which the reader
    // takes as an empty value rather than null.
    if (count == 0 && number > 1) return STS_KVXML_SUCCESS;
    std::string open = Open(attribute, type, depth);
    // In the plain form only the pieces after the first name their type; Open has already named it
    // on each piece in the kOid form.
    if (number > 1 && form_ == ExportForm::kPlain) {
      open += " " + std::string(kAttrBasicType) + "=\"" + TypeName(type) + "\"";
    }
    const bool last = count < kBytePieceSize;
    std::string extra = " " + std::string(kAttrSegment) + "=\"" + std::to_string(number) + "\"";
    if (last) extra += " " + std::string(kAttrSegTotal) + "=\"" + std::to_string(number) + "\"";
    std::string hex;
    AppendHex(piece.data(), count, &hex);
    const KvStatus written = Element(open, extra, hex, attribute);
    if (!KV_STS_SUCCESS(written) || last) return written;
  }
}

KvStatus ValueWriter::WriteStringList(const ExportAttribute& attribute, int32_t type, const void* value,
                                      KvSize count, int depth) {
  const std::string open = Open(attribute, type, depth);
  // Without this marker an empty list would leave no element at all, and the reader could not set
  // the list empty.
  if (count == 0) return Element(open, " " + std::string(kAttrEmptylist) + "=\"1\"", "", attribute);
  const auto* entries = static_cast<const char* const*>(value);
  for (KvSize i = 0; i < count; ++i) {
    KvStatus status = STS_KVXML_SUCCESS;
    // The marker keeps a null entry apart from an empty string, which is written as an element
    // without text.
    if (entries[i] == nullptr) {
      status = Element(open, " " + std::string(kAttrNullpointer) + "=\"1\"", "", attribute);
    } else if (attribute.utf16) {
      const std::string extra =
          form_ != ExportForm::kIndented ? " " + std::string(kAttrCharEncoding) + "=\"UTF16\"" : std::string();
      const auto* chars = reinterpret_cast<const uint8_t*>(entries[i]);
      std::string text;
      AppendHex(chars, Utf16Bytes(chars), &text);
      status = Element(open, extra, text, attribute);
    } else {
      status = TextElement(open, entries[i], attribute);
    }
    if (!KV_STS_SUCCESS(status)) return status;
  }
  return STS_KVXML_SUCCESS;
}

// A value that does not qualify is no failure: the status tells only whether the read worked, and
// *usable stays false after a failed read. KV_TEXT does not qualify, even when XML can carry it.
KvStatus ValueWriter::PlainString(KvOid object, const ExportAttribute& attribute, bool* usable) {
  *usable = false;
  KvType type = KV_NULL;
  ClientValue value;
  const KvStatus status = Client(Kv_MGetValue(object, attribute.oid, &type, &value.data, nullptr, nullptr));
  if (KV_STS_SUCCESS(status)) {
    *usable = type == KV_STRING && !attribute.utf16 && value.data != nullptr &&
              XmlCarries(static_cast<const char*>(value.data));
  }
  return status;
}

// Asks for the type, rank and default flag first, settles defaults, nulls and refusals from them,
// and only then reads the value. Byte values go to WritePieces; the others are read whole and
// written by their text form.
KvStatus ValueWriter::Write(KvOid object, const ExportAttribute& attribute, int depth, bool even_default) {
  KvType type = KV_NULL;
  KvSize rank = 0;
  int is_default = 0;
  KvStatus status = Client(Kv_GetValue(object, attribute.oid, &type, nullptr, &rank, nullptr, &is_default));
  if (!KV_STS_SUCCESS(status)) return status;
  // A default value is not written, except a byte value in the file forms.
  if (is_default && !even_default && (!IsPiecedBytes(type) || form_ == ExportForm::kIndented)) {
    return STS_KVXML_SUCCESS;
  }
  // Must come before the table lookup, whose kLeave row for KV_NULL would be refused. The reader
  // knows null by this type name.
  if (type == KV_NULL) {
    return sink_.Write(Indent(depth) + "<" + attribute.name + " " + kAttrBasicType + "=\"" + kNullTypeName + "\"/>\n");
  }
  const ValueForm* form = FormOf(type);
  if (form == nullptr || form->form == TextForm::kLeave || form->form == TextForm::kAny ||
      (form->array && form_ == ExportForm::kIndented)) {
    return Report(STS_KVXML_TYPENOTSUPPORTED, TypeName(type).c_str());
  }
  // Branches off before the full read below, so a large byte value is held only one buffer at a
  // time.
  if (IsPiecedBytes(type)) return WritePieces(object, attribute, type, depth);
  const std::string open = Open(attribute, type, depth);
  // An element holds one dimension: an array of more is refused, not written empty.
  if (form->array && rank > 1) return Report(STS_KVXML_TYPENOTSUPPORTED, (TypeName(type) + " of rank " + std::to_string(rank)).c_str());
  ClientValue value;
  status = Client(Kv_MGetValue(object, attribute.oid, nullptr, &value.data, nullptr, nullptr));
  if (!KV_STS_SUCCESS(status)) return status;
  // Stays 0 for strings and scalars, and for a list of rank 0, which is then written as empty.
  KvSize count = 0;
  if (form->form != TextForm::kString && form->form != TextForm::kScalar && rank > 0) {
    status = Client(Kv_GetDimension(object, attribute.oid, 0, &count));
    if (!KV_STS_SUCCESS(status)) return status;
  }
  std::string text;
  switch (form->form) {
    case TextForm::kString:
      if (value.data == nullptr) return Element(open, " " + std::string(kAttrNullpointer) + "=\"1\"", "", attribute);
      if (attribute.utf16) {
        const auto* chars = static_cast<const uint8_t*>(value.data);
        AppendHex(chars, Utf16Bytes(chars), &text);
        const std::string extra =
            form_ == ExportForm::kIndented ? "" : " " + std::string(kAttrCharEncoding) + "=\"UTF16\"";
        return Element(open, extra, text, attribute);
      }
      return TextElement(open, static_cast<const char*>(value.data), attribute);
    case TextForm::kScalar:
      // Skips ScalarText, which only escapes, so that a character XML cannot carry still gets the
      // hexadecimal form.
      if (type == KV_CHAR) return TextElement(open, std::string_view(static_cast<const char*>(value.data), 1), attribute);
      status = ScalarText(type, value.data, type, &text);
      return KV_STS_SUCCESS(status) ? Element(open, "", text, attribute) : status;
    case TextForm::kStringList:
      return WriteStringList(attribute, type, value.data, count, depth);
    case TextForm::kBytes:  // a byte array
      AppendHex(value.data, count, &text);
      return Element(open, "", text, attribute);
    // The blank, date, interval and numeric lists leave the switch here and are joined below.
    default:
      break;
  }
  const char* separator = form->form == TextForm::kBlankList ? " " : ", ";
  // Elements lie packed at this stride: the KV_INTEGER element at index 2 starts at byte 8.
  const size_t size = CallerSize(form->element);
  for (KvSize i = 0; i < count; ++i) {
    std::string element;
    status = ScalarText(form->element, static_cast<const uint8_t*>(value.data) + i * size, type, &element);
    if (!KV_STS_SUCCESS(status)) return status;
    // The separator goes before each element but the first, so shorts 1, 2 and 3 give "1 2 3" with
    // nothing trailing.
    if (i > 0) text += separator;
    text += element;
  }
  return Element(open, "", text, attribute);
}

}  // namespace kvxml
