// XML data documents through the XML library, on a current connection set up as kv_xml
// sets up its imports (commit checks off): each row imported from a document of its own,
// the objects exported in the oid form and their `v` elements read back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>

#include "connection.h"
#include "kvxml/exporter.h"
#include "kvxml/importer.h"
#include "kvxml/status.h"
#include "paths.h"

namespace roundtrip {
namespace {

// The five entities and the character reference of a carriage return, as an export writes
// them.
std::string Unescaped(const std::string& text) {
  // One pass from the left replaces each entity once and never looks at its output again, so
  // "&amp;lt;" gives "&lt;" and not "<". No entity here is the start of another, so the order of
  // the table does not change the result.
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#13;", '\r'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      const size_t n = std::strlen(entity);
      if (text.compare(i, n, entity) == 0) {
        out += c;
        i += n;
        replaced = true;
        break;
      }
    }
    // An "&" that starts none of the known entities is copied as it stands, like any other
    // character.
    if (!replaced) out += text[i++];
  }
  return out;
}

// A number in a form the importer reads back as the same value.
std::string NumberText(KvType element, const std::string& item) {
  char text[64];
  if (element == KV_FLOAT) {
    // Nine significant digits bring a float back to the same bits and seventeen a double; fewer
    // could land on a neighbouring value.
    std::snprintf(text, sizeof text, "%.9g", DoubleOf(item));
    return text;
  }
  if (element == KV_DOUBLE) {
    std::snprintf(text, sizeof text, "%.17g", DoubleOf(item));
    return text;
  }
  // Integers, numerics, dates, timestamps and intervals are already held as text, so they go into
  // the document unchanged.
  return item;
}

// The `v` elements that give the row's value.
std::string ValueElements(const Row& row) {
  const Value& value = row.value;
  if (value.IsNull()) return "<v KvBasicType=\"KV_NULL\"/>";
  const char* type_name = KvTypeToString(value.type);
  // The tag is left without its ">" so that the returns below can still add an attribute or close
  // it as an empty element. The type is named only for a KV_ANY column, whose declaration does not
  // tell which type the value has.
  const std::string open = "<v" + (row.column->type == KV_ANY ? std::string(" KvBasicType=\"") + type_name + "\"" : "");
  const KvType element = ElementType(value.type);
  if (IsByteListType(value.type)) return open + ">" + *value.items[0] + "</v>";
  if (IsTextType(value.type)) return open + ">" + XmlEscaped(*value.items[0]) + "</v>";
  // The item is the character's code in decimal, so "39" must first become the apostrophe it
  // stands for and only then be escaped.
  if (value.type == KV_CHAR) {
    return open + ">" + XmlEscaped(std::string(1, static_cast<char>(std::stoi(*value.items[0])))) + "</v>";
  }
  if (value.type == KV_BOOLEAN) return open + ">" + (*value.items[0] == "1" ? "true" : "false") + "</v>";
  if (!IsListType(value.type) && !IsArrayType(value.type)) {
    return open + ">" + NumberText(element, *value.items[0]) + "</v>";
  }
  // Strings take an element each, because a string may hold a blank or comma that would pass for a
  // separator. The two marker attributes keep apart an empty list, a null item and an empty
  // string, which has an element with no text.
  if (element == KV_STRING) {
    if (value.items.empty()) return open + " Emptylist=\"1\"/>";
    std::string out;
    for (const auto& item : value.items) {
      out += item ? open + ">" + XmlEscaped(*item) + "</v>" : open + " Nullpointer=\"1\"/>";
    }
    return out;
  }
  // A byte array goes as one hexadecimal text: its items are decimal numbers, so "1", "0", "255"
  // become three bytes before Hex sees them.
  if (element == KV_BYTE) {
    std::string bytes;
    for (const auto& item : value.items) bytes += static_cast<char>(std::stoi(*item));
    return open + ">" + Hex(bytes) + "</v>";
  }
  // Timestamps and intervals have a blank between the day and the time, so a blank cannot separate
  // them. ValueOf makes the same choice when it splits, and the two lists of types must stay
  // alike.
  const bool commas = element == KV_DATE || element == KV_TIMESTAMP || element == KV_INTERVAL || element == KV_NUMERIC;
  std::string text;
  for (size_t i = 0; i < value.items.size(); ++i) {
    if (i) text += commas ? "," : " ";
    text += element == KV_BOOLEAN ? (*value.items[i] == "1" ? "true" : "false") : NumberText(element, *value.items[i]);
  }
  // A list with no items, strings aside, ends up here as an element with empty text, which Split
  // turns back into no items.
  return open + ">" + text + "</v>";
}

// One element of an exported object: its tag attributes and its text.
struct Element {
  std::map<std::string, std::string> attributes;
  std::string text;
};

// The `v` elements of each object of an exported document, by object identifier.
std::map<KvOid, std::vector<Element>> ValueElementsOf(const std::string& document) {
  std::map<KvOid, std::vector<Element>> found;
  // Elements are filed under the object whose opening tag was seen last, which relies on an
  // object's `v` elements following its own tag.
  KvOid current = 0;
  for (size_t at = document.find('<'); at != std::string::npos; at = document.find('<', at + 1)) {
    const size_t end = document.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = document.substr(at + 1, end - at - 1);
    // The prefix test matches the opening tags of the table's classes, whose names start with
    // "Rt"; a closing tag starts with "/" and falls through.
    if (tag.rfind("Rt", 0) == 0) {
      const size_t oid = tag.find("oid=\"");
      // The offset 5 passes over the characters of oid=" and base 0 lets the number be decimal or,
      // with 0x, hexadecimal. Reading stops at the closing quote.
      if (oid != std::string::npos) current = static_cast<KvOid>(std::strtoul(tag.c_str() + oid + 5, nullptr, 0));
      continue;
    }
    // The blank after the "v" keeps out other element names that begin with the same letter.
    if (tag.rfind("v ", 0) != 0 && tag != "v" && tag != "v/") continue;
    Element element;
    for (size_t a = tag.find(' '); a != std::string::npos; a = tag.find(' ', a + 1)) {
      const size_t equals = tag.find("=\"", a);
      if (equals == std::string::npos) break;
      const size_t close = tag.find('"', equals + 2);
      element.attributes[tag.substr(a + 1, equals - a - 1)] = tag.substr(equals + 2, close - equals - 2);
      // The search for the next attribute resumes after the closing quote, so a blank inside an
      // attribute's value does not start a new one.
      a = close;
    }
    // A tag ending in "/" has no content. Otherwise the text runs to the closing tag, and moving
    // `at` there lets the scan go on behind the element.
    if (tag.back() != '/') {
      const size_t close = document.find("</v>", end);
      element.text = Unescaped(document.substr(end + 1, close - end - 1));
      at = close;
    }
    found[current].push_back(element);
  }
  return found;
}

// Commas and white space split differently. Between commas an empty part counts, so "a,,b" gives
// three parts and "a," gives two; a run of blanks, tabs and line ends is one separator and gives
// no empty part. Empty text gives no parts either way.
std::vector<std::string> Split(const std::string& text, bool commas) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    const bool separator = commas ? c == ',' : (c == ' ' || c == '\t' || c == '\n');
    if (separator) {
      if (commas || !part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() || (commas && !text.empty())) parts.push_back(part);
  return parts;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Brings an exported text to the form the value table uses for the same type, through the same
// FloatText, DoubleText and NumericCanon, so that differences of notation alone do not count as a
// wrong value.
std::string ElementOf(KvType element, const std::string& text, const Column& column) {
  switch (element) {
    case KV_FLOAT:
      return FloatText(static_cast<float>(std::strtod(text.c_str(), nullptr)));
    case KV_DOUBLE:
      return DoubleText(std::strtod(text.c_str(), nullptr));
    case KV_BOOLEAN:
      // Only "true", in upper or lower case, gives "1"; other text, the empty one included, gives
      // "0".
      return strcasecmp(Trimmed(text).c_str(), "true") == 0 ? "1" : "0";
    case KV_NUMERIC:
      return NumericCanon(Trimmed(text), column.precision, column.scale);
    case KV_INTERVAL: {
      // Exports write the sign of every interval, "+" included.
      const std::string trimmed = Trimmed(text);
      // "+3 00:00:01.250000" becomes "3 00:00:01.250000", as the table writes it; a minus sign
      // stays.
      return !trimmed.empty() && trimmed[0] == '+' ? trimmed.substr(1) : trimmed;
    }
    case KV_DATE:
    case KV_TIMESTAMP:
      return Trimmed(text);
    default:
      return Trimmed(text);
  }
}

// The value the `v` elements of one object give.
Value ValueOf(const std::vector<Element>& elements, const Column& column) {
  Value value;
  // An object without `v` elements reads as null, the same as one whose element names the type
  // KV_NULL.
  if (elements.empty()) return value;
  const auto type_of = [&](const Element& e) {
    auto it = e.attributes.find("KvBasicType");
    // The element's own type comes first, which a KV_ANY column needs; without the attribute the
    // column's declared type holds.
    return it == e.attributes.end() ? column.type : KvStringToType(it->second.c_str());
  };
  value.type = type_of(elements[0]);
  if (value.type == KV_NULL) return value;
  const KvType element = ElementType(value.type);
  // A text in UTF-16, or one that XML cannot carry, comes as the hexadecimal of its bytes.
  const auto text_of = [&](const Element& e) {
    const auto encoding = e.attributes.find("CharEncoding");
    if (encoding == e.attributes.end()) return e.text;
    const std::string bytes = Unhex(e.text);
    if (encoding->second == "BYTES") return bytes;
    // Two bytes make one code unit in the machine's byte order, and the division drops an odd last
    // byte.
    return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2));
  };
  if (IsTextType(value.type)) {
    value.items.emplace_back(text_of(elements[0]));
    return value;
  }
  if (IsByteListType(value.type)) {
    std::string hex;
    for (const Element& e : elements) hex += Trimmed(e.text);
    value.items.emplace_back(hex);
    return value;
  }
  if (value.type == KV_CHAR) {
    const std::string text = text_of(elements[0]);
    // The cast to unsigned char keeps a high byte positive: 0xE9 gives "233", not "-23". An empty
    // text gives "0".
    value.items.emplace_back(std::to_string(static_cast<unsigned char>(text.empty() ? 0 : text[0])));
    return value;
  }
  if (!IsListType(value.type) && !IsArrayType(value.type)) {
    value.items.emplace_back(ElementOf(element, elements[0].text, column));
    return value;
  }
  if (element == KV_STRING) {
    for (const Element& e : elements) {
      // The marker of an empty list adds no item, so the list stays empty instead of getting one
      // empty string.
      if (e.attributes.count("Emptylist")) continue;
      if (e.attributes.count("Nullpointer")) {
        value.items.emplace_back(std::nullopt);
      } else {
        value.items.emplace_back(text_of(e));
      }
    }
  } else if (element == KV_BYTE) {
    const std::string bytes = Unhex(Trimmed(elements[0].text));
    for (unsigned char c : bytes) value.items.emplace_back(std::to_string(c));
  } else {
    const bool commas = element == KV_DATE || element == KV_TIMESTAMP || element == KV_INTERVAL || element == KV_NUMERIC;
    for (const Element& e : elements) {
      for (const std::string& part : Split(e.text, commas)) value.items.emplace_back(ElementOf(element, part, column));
    }
  }
  // An empty list keeps empty dimensions, as List in the value table builds it; a list of three
  // items gets {3}.
  if (!value.items.empty()) value.dims = {static_cast<uint32_t>(value.items.size())};
  return value;
}

// Each call opens a connection of its own and only the setting is kept between calls, so one
// instance can write and another read.
class XmlPath : public Path {
 public:
  explicit XmlPath(const Setting& setting) : setting_(setting) {}

  std::vector<Outcome> Write(const std::vector<WriteJob>& jobs) override {
    std::vector<Outcome> outcomes(jobs.size());
    CurrentConnection connection(setting_, true);
    for (size_t i = 0; i < jobs.size(); ++i) {
      // Outcomes start as not ok, so a failed connection needs only its error text, repeated for
      // each job to keep one outcome per job.
      if (!connection.ok()) {
        outcomes[i].error = connection.error();
        continue;
      }
      const Row& row = *jobs[i].row;
      if (IsArrayType(row.value.type) && row.value.dims.size() > 1) {
        outcomes[i].error = "an XML element holds no dimensions";
        continue;
      }
      // The class name is the root element and the tag is what FindTagged later finds the new
      // object by.
      const std::string document = "<?xml version=\"1.0\"?>\n<" + row.column->cls + "><tag>" +
                                   XmlEscaped(jobs[i].tag) + "</tag>" + ValueElements(row) + "</" +
                                   row.column->cls + ">\n";
      // A transaction for each row keeps a refused import from undoing the rows stored before it.
      KvStatus st = KvStartTransaction(0);
      if (st != STS_KORVANE_SUCCESS) {
        outcomes[i].error = KvError();
        continue;
      }
      st = XMLImportString(nullptr, nullptr, nullptr, nullptr, document.c_str(), 0, nullptr);
      // The XML library has its own success code and error text; the transaction calls use the
      // client's. The two must not be mixed.
      if (st != STS_KVXML_SUCCESS) {
        outcomes[i].error = XMLErrorText();
        KvAbortTransaction();
        continue;
      }
      // A row counts as written only after its commit, since an import that went through can still
      // fail here.
      st = KvCommitTransaction(nullptr, nullptr);
      outcomes[i].ok = st == STS_KORVANE_SUCCESS;
      if (!outcomes[i].ok) {
        outcomes[i].error = KvError();
        KvAbortTransaction();
      }
    }
    return outcomes;
  }

  std::vector<Outcome> Read(const std::vector<Target>& targets) override {
    std::vector<Outcome> outcomes(targets.size());
    CurrentConnection connection(setting_, false);
    std::string error;
    if (!connection.ok()) {
      error = connection.error();
    } else if (KvStartVersionAccess(nullptr) != STS_KORVANE_SUCCESS) {
      error = KvError();
    }
    // One document per object: a value the format refuses fails its own export only.
    for (size_t i = 0; i < targets.size(); ++i) {
      // A failed connection or version access is found once, before the loop, and reported for
      // each target.
      if (!error.empty()) {
        outcomes[i].error = error;
        continue;
      }
      std::string document;
      KvOid oid = targets[i].oid;
      FILE* file = std::tmpfile();
      const KvStatus st = XMLExportOids(file, 1, &oid, 1);
      // The stream was just written, so it has to be repositioned before it can be read from its
      // start.
      std::rewind(file);
      char chunk[65536];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) document.append(chunk, n);
      std::fclose(file);
      // The status is looked at only after the file is closed, so a refused export leaves no file
      // open.
      if (st != STS_KVXML_SUCCESS) {
        outcomes[i].error = XMLErrorText();
        continue;
      }
      const std::map<KvOid, std::vector<Element>> objects = ValueElementsOf(document);
      auto it = objects.find(oid);
      outcomes[i].ok = true;
      outcomes[i].value = ValueOf(it != objects.end() ? it->second : std::vector<Element>{}, *targets[i].row->column);
    }
    // An empty error means the version access did start, and only then is there one to end.
    if (error.empty()) KvEndVersionAccess();
    return outcomes;
  }

 private:
  Setting setting_;
};

}  // namespace

std::unique_ptr<Path> MakeXmlPath(const Setting& setting) { return std::make_unique<XmlPath>(setting); }

}  // namespace roundtrip
