// The program's one record of browse preferences.
#include "kveditor/browse_preferences.h"

namespace kveditor {
namespace {

BrowsePreferences g_preferences;

}  // namespace

void SetBrowsePreferences(int32_t first_offset, int32_t number_of_objects, int32_t ordering,
                          int32_t version_policy) {
  // Replaces the whole record, so a caller changing one value must pass the other three back as
  // well. Values are stored unchecked; FillBrowseList is what turns a negative page size into 0.
  g_preferences = BrowsePreferences{first_offset, number_of_objects, ordering, version_policy};
}

// Each pointer may be null, for a caller that wants only some of the values.
void GetBrowsePreferences(int32_t* first_offset, int32_t* number_of_objects, int32_t* ordering,
                          int32_t* version_policy) {
  if (first_offset != nullptr) *first_offset = g_preferences.first_offset;
  if (number_of_objects != nullptr) *number_of_objects = g_preferences.number_of_objects;
  if (ordering != nullptr) *ordering = g_preferences.ordering;
  if (version_policy != nullptr) *version_policy = g_preferences.version_policy;
}

int32_t GetOrdering() { return g_preferences.ordering; }
int32_t GetVersionPolicy() { return g_preferences.version_policy; }
// A reference to the live record, so later changes show through it.
const BrowsePreferences& CurrentBrowsePreferences() { return g_preferences; }

}  // namespace kveditor
