// schemalib: a shared library that carries the schema library and exports nothing; no
// other deliverable loads it. Its code is the whole of kvschema, linked in.
