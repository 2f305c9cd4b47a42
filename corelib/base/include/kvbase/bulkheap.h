// The heap of a program that writes in bulk (a server taking large transactions, an
// import making them).
//
// Such a program touches tens of megabytes for one large transaction, and a fresh page
// is dear: on a virtual machine a 4 KB page costs tens of microseconds the first time it
// is touched, and memory given back to the system costs as much again when it is taken
// anew. So the heap is backed by 2 MB pages (a fraction of the faults), and what it has
// grown into is kept for the program's next transactions instead of going back to the
// system after each.
//
// For programs only, called first thing in main: a library leaves its host's allocator
// alone.
#ifndef KVBASE_BULKHEAP_H
#define KVBASE_BULKHEAP_H

// Sets up the heap. glibc's allocator advises its heap for huge pages when its setting
// glibc.malloc.hugetlb is 1, and reads that setting only when a program starts: so the
// program starts itself again, once (same executable, arguments, descriptors and
// process), with the setting added to GLIBC_TUNABLES, unless the caller chose a value for
// it already, the system gives huge pages to all memory or to none (only memory advised
// for them gains), or the program runs under a sanitizer (whose allocator takes no such
// setting). Then the heap grows in large steps, blocks below a few megabytes come from
// it, and it is given back to the system only beyond a gigabyte.
void KvSetUpBulkHeap(char** argv);

#endif  // KVBASE_BULKHEAP_H
