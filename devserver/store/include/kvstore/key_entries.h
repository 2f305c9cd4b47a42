// Decoding of the key entries that index batches carry: `count` entries laid
// end to end, each a u16 key length (little-endian, the server's order) and
// that many key bytes.
#ifndef KVSTORE_KEY_ENTRIES_H
#define KVSTORE_KEY_ENTRIES_H

#include <cstdint>
#include <vector>

#include "kvbase/status.h"
#include "kvrpc/keydsc.h"
#include "kvstore/store.h"

namespace kvstore {

// Pairs entry i with oids[i] and classes[i] (classes may be empty: class 0)
// and appends the results to `entries`. With a fixed-layout descriptor every
// entry is the key length plus 2 bytes; a descriptor of one text segment at
// most allows keys of 1 to key-length bytes. The bytes must hold exactly the
// entries. Returns SUCCESS; KVS INVNUMIDS for a count of 0 or more entries than
// objects or classes; INVKEYLEN for lengths that do not fit the descriptor or
// the bytes; the descriptor check's code for an invalid descriptor. Nothing is
// appended on failure.
KvStatus DecodeIndexKeyEntries(const kvs_key_dsc& dsc, const char* begin, const char* end, uint32_t count,
                               const std::vector<Oid>& oids, const std::vector<Oid>& classes,
                               std::vector<IndexEntry>* entries);

}  // namespace kvstore

#endif
