// xmllib: a shared library that carries the XML library and exports nothing; no other
// deliverable loads it. Its code is the whole of kvxml, linked in.
