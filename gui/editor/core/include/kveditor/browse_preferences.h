// The user's browse preferences: one record for the whole program, read and written as a
// group of four by the preferences pages and read one by one by the browse operations.
//
// Threading: read and written on the user-interface thread only.
#ifndef KVEDITOR_BROWSE_PREFERENCES_H
#define KVEDITOR_BROWSE_PREFERENCES_H

#include <cstdint>

namespace kveditor {

struct BrowsePreferences {
  int32_t first_offset = 0;         // objects skipped at the start of every browse stream
  int32_t number_of_objects = 100;  // most objects per browse list and successors described
  int32_t ordering = 1;             // successors in the form: 0 sorted by description, 1 stored order
  int32_t version_policy = 2;       // on a newer state: 0 nothing, 1 announce, 2 move and announce
};

void SetBrowsePreferences(int32_t first_offset, int32_t number_of_objects, int32_t ordering,
                          int32_t version_policy);
void GetBrowsePreferences(int32_t* first_offset, int32_t* number_of_objects, int32_t* ordering,
                          int32_t* version_policy);
int32_t GetOrdering();
int32_t GetVersionPolicy();
// The whole record.
const BrowsePreferences& CurrentBrowsePreferences();

}  // namespace kveditor

#endif  // KVEDITOR_BROWSE_PREFERENCES_H
