// Opening an XML document file for reading.
#ifndef KVXML_DOCUMENTFILE_H
#define KVXML_DOCUMENTFILE_H

#include <cstdio>
#include <string>

namespace kvxml {

// fopen of `path` for reading, refusing a directory (which the C library opens, and which
// would then read as an empty document). Null with errno set (EISDIR for a directory).
FILE* OpenDocumentForReading(const std::string& path);

}  // namespace kvxml

#endif  // KVXML_DOCUMENTFILE_H
