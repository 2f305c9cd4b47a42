// Element-by-element reading of XML files.
#include "xmlfile.h"

#include <cstdio>
#include <memory>

#include "kvcsv/dts.h"
#include "kvxml/document.h"
#include "kvxml/status.h"
#include "messages.h"

namespace kvcsv {

namespace {

int ReadElements(int handle, const std::function<int(const XMLElement&)>& apply) {
  for (;;) {
    std::unique_ptr<XMLElement> element(new XMLElement);
    const KvStatus read = XMLNextElement(handle, element.get());
    if (read == STS_KVXML_ENDOFSTREAM) return DTS_SUCCESS;
    if (read != STS_KVXML_SUCCESS) {
      XmlCheck(read);
      return DTS_OPTIONS_ERROR;
    }
    const int status = apply(*element);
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
  int handle = 0;
  int status = DTS_OPTIONS_ERROR;
  if (XmlCheck(XMLOpenDocument(&handle, file)) == DTS_SUCCESS) {
    status = ReadElements(handle, apply);
    XMLCloseDocument(handle);
  }
  fclose(file);
  return status;
}

}  // namespace kvcsv
