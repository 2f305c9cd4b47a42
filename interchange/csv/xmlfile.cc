// Element-by-element reading of XML files.
#include "xmlfile.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kvcsv/dts.h"
#include "kvxml/document.h"
#include "kvxml/status.h"
#include "messages.h"

namespace kvcsv {

namespace {

// The end of `text` from `at` past the first `close` after it (the end when none).
size_t Past(const std::string& text, size_t at, const char* close) {
  const size_t found = text.find(close, at);
  return found == std::string::npos ? text.size() : found + strlen(close);
}

// The line of `text` that holds byte `at`.
int LineAt(const std::string& text, size_t at) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// A file of these is read as its one top-level element: what would be left unread, or
// could not be read whole, is refused. DTS_SUCCESS, or DTS_OPTIONS_ERROR with the message.
int CheckShape(const std::string& text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    return DTSFormatMessage(DTS_OPTIONS_ERROR, "Error: line %d holds a NUL byte.", LineAt(text, nul));
  }
  // Tags outside comments, instructions, declarations and character data, by depth.
  int depth = 0;
  bool rooted = false;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    if (text.compare(at, 4, "<!--") == 0) {
      at = Past(text, at, "-->");
    } else if (text.compare(at, 2, "<?") == 0) {
      at = Past(text, at, "?>");
    } else if (text.compare(at, 9, "<![CDATA[") == 0) {
      at = Past(text, at, "]]>");
    } else {
      const size_t start = at;
      char quote = 0;
      int brackets = 0;
      for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[' || c == ']') {
          brackets += c == '[' ? 1 : -1;
        } else if (c == '>' && brackets <= 0) {
          break;
        }
      }
      const bool empty = at < text.size() && text[at - 1] == '/';
      if (text.compare(start, 2, "</") == 0) {
        --depth;
      } else if (text.compare(start, 2, "<!") != 0) {
        if (depth == 0 && rooted) {
          const size_t name_end = text.find_first_of(" \t\r\n/>", start + 1);
          return DTSFormatMessage(DTS_OPTIONS_ERROR, "Error: line %d starts a second top-level element, <%s>: the "
                                  "file holds one.", LineAt(text, start),
                                  text.substr(start + 1, name_end - start - 1).c_str());
        }
        rooted = rooted || depth == 0;
        if (!empty) ++depth;
      }
    }
  }
  return DTS_SUCCESS;
}

// The first XML attribute that an element of the tree gives twice (names compared without
// case, as the readers compare them): DTS_OPTIONS_ERROR with the message.
int CheckAttributes(const XMLNode& node) {
  for (int i = 0; i < node.attribute_count(); ++i) {
    for (int j = 0; j < i; ++j) {
      if (strcasecmp(node.attribute(i).name(), node.attribute(j).name()) == 0) {
        return DTSFormatMessage(DTS_OPTIONS_ERROR, "Error: element <%s> gives its attribute %s twice.", node.name(),
                                node.attribute(i).name());
      }
    }
  }
  return DTS_SUCCESS;
}

int CheckAttributes(const XMLElement& element) {
  int status = CheckAttributes(static_cast<const XMLNode&>(element));
  for (int i = 0; status == DTS_SUCCESS && i < element.value_count(); ++i) status = CheckAttributes(element.value(i));
  for (int i = 0; status == DTS_SUCCESS && i < element.reference_count(); ++i) {
    status = CheckAttributes(static_cast<const XMLNode&>(element.reference(i)));
    if (status == DTS_SUCCESS) status = CheckAttributes(element.reference(i).child());
  }
  return status;
}

int ReadElements(int handle, const std::function<int(const XMLElement&)>& apply) {
  for (;;) {
    std::unique_ptr<XMLElement> element(new XMLElement);
    const KvStatus read = XMLNextElement(handle, element.get());
    if (read == STS_KVXML_ENDOFSTREAM) return DTS_SUCCESS;
    if (read != STS_KVXML_SUCCESS) {
      XmlCheck(read);
      return DTS_OPTIONS_ERROR;
    }
    int status = CheckAttributes(*element);
    if (status == DTS_SUCCESS) status = apply(*element);
    if (XmlCheck(XMLReleaseElement(element.release())) != DTS_SUCCESS && status == DTS_SUCCESS) {
      return DTS_OPTIONS_ERROR;
    }
    if (status != DTS_SUCCESS) return status;
  }
}

}  // namespace

int ReadXmlElements(const std::string& path, const char* open_error,
                    const std::function<int(const XMLElement&)>& apply) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return FileError(DTS_FILE_ERROR, open_error, path);
  // Options and descriptor files are small: read whole first, to be checked as a whole.
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  if (ferror(file)) {
    const int status = FileError(DTS_FILE_ERROR, open_error, path);
    fclose(file);
    return status;
  }
  rewind(file);
  int handle = 0;
  int status = CheckShape(text);
  if (status == DTS_SUCCESS && XmlCheck(XMLOpenDocument(&handle, file)) != DTS_SUCCESS) status = DTS_OPTIONS_ERROR;
  if (status == DTS_SUCCESS) {
    status = ReadElements(handle, apply);
    XMLCloseDocument(handle);
  }
  fclose(file);
  return status;
}

}  // namespace kvcsv
