// Decoding of index batch key entries against their key descriptor.
#include "kvstore/key_entries.h"

namespace kvstore {

// Splits a packed batch of index keys, each preceded by a two-byte length, pairing key i with
// oids[i] and, if given, classes[i]. Entries collect in a local vector, so a rejected batch leaves
// the caller's list unchanged.
KvStatus DecodeIndexKeyEntries(const kvs_key_dsc& dsc, const char* begin, const char* end, uint32_t count,
                               const std::vector<Oid>& oids, const std::vector<Oid>& classes,
                               std::vector<IndexEntry>* entries) {
  KvStatus st = kvs_index_check_dsc(&dsc);
  if (!KV_STS_SUCCESS(st)) return st;
  // Keeps oids[i] and classes[i] in range below; empty classes is allowed and yields 0.
  if (count == 0 || count > oids.size() || (!classes.empty() && count > classes.size())) {
    return STS_KVS_INVNUMIDS;
  }
  const bool variable = dsc.max == 1 && dsc.seg[0].type == KVS_KEY_STRING;
  const uint64_t bytes = static_cast<uint64_t>(end - begin);
  // Three 4-byte keys need exactly 3 * (4 + 2) = 18 bytes.
  if (!variable && bytes != static_cast<uint64_t>(count) * (dsc.key_length + 2u)) return STS_KVS_INVKEYLEN;
  std::vector<IndexEntry> decoded;
  decoded.reserve(count);
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* stop = reinterpret_cast<const unsigned char*>(end);
  for (uint32_t i = 0; i < count; ++i) {
    if (stop - p < 2) return STS_KVS_INVKEYLEN;
    // Low byte first: 0x05 0x01 gives 5 + 256 = 261.
    const size_t length = static_cast<size_t>(p[0]) | (static_cast<size_t>(p[1]) << 8);
    p += 2;
    const bool fits = variable ? (length >= 1 && length <= dsc.key_length) : length == dsc.key_length;
    if (!fits || static_cast<size_t>(stop - p) < length) return STS_KVS_INVKEYLEN;
    decoded.push_back(IndexEntry{std::string(reinterpret_cast<const char*>(p), length), oids[i],
                                 classes.empty() ? 0 : classes[i]});
    p += length;
  }
  // Only variable-length batches can have bytes left here, as fixed ones were sized above.
  if (p != stop) return STS_KVS_INVKEYLEN;
  entries->insert(entries->end(), decoded.begin(), decoded.end());
  return STS_SS_NORMAL;
}

}  // namespace kvstore
