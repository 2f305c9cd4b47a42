// A program's heap backed by transparent huge pages.
//
// A fresh 4 KB page costs tens of microseconds on a virtual machine, and a program that
// writes in bulk (a server taking a large transaction, an import making one) touches tens
// of megabytes: backed by 2 MB pages, its heap takes a fraction of the faults. glibc's
// allocator advises its heap for huge pages when its setting glibc.malloc.hugetlb is 1,
// and reads that setting only when a program starts; so a program that wants it starts
// itself again, once, with the setting added.
//
// For programs only, called first thing in main: a library leaves its host's allocator
// alone.
#ifndef KVBASE_HUGEPAGEHEAP_H
#define KVBASE_HUGEPAGEHEAP_H

// Starts this program again (same executable, arguments, descriptors and process) with
// glibc.malloc.hugetlb=1 added to GLIBC_TUNABLES, unless the caller chose a value for it
// already, the system gives huge pages to all memory or to none (only memory advised for
// them gains), or the program runs under a sanitizer (whose allocator takes no such
// setting). Returns when the program goes on as it is, with its environment unchanged.
void KvRestartWithHugePageHeap(char** argv);

#endif  // KVBASE_HUGEPAGEHEAP_H
