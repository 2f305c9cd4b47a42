// dtslib: a shared library that carries the CSV library and the XML library it reads its
// options and relationship files with, and exports nothing; no other deliverable loads it.
