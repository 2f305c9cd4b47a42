// Reading the top-level elements of an XML file (options and XRD files) one by one
// through the XML library's document handles; the handle and the file are closed on
// every way out.
#ifndef KVCSV_XMLFILE_H
#define KVCSV_XMLFILE_H

#include <functional>
#include <string>

class XMLElement;

namespace kvcsv {

// Opens `path` (DTS_FILE_ERROR with `open_error`, a format of the path and the system's
// error text, when it cannot be opened) and hands each top-level element to `apply`,
// stopping at the first status it returns other than DTS_SUCCESS. An XML failure gives
// DTS_OPTIONS_ERROR with the XML check's message.
int ReadXmlElements(const std::string& path, const char* open_error,
                    const std::function<int(const XMLElement&)>& apply);

}  // namespace kvcsv

#endif  // KVCSV_XMLFILE_H
