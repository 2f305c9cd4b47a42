// In-place sorts of 32-bit values: plain ascending, and a non-recursive
// quicksort driven by caller comparisons.
#include "kvbase/kvsort.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace {

// Ranges of this many elements or fewer go to insertion sort.
constexpr int64_t kInsertionSortSpan = 30;
// Pushing the larger part and continuing with the smaller one keeps the
// pending ranges below log2(count) + 1, so 64 always suffices.
constexpr int kRangeStackSize = 64;

struct Range {
  int64_t first;
  int64_t last;
};

// Moves each element left past the elements strictly greater than it, so
// equal elements keep their order within the range.
void InsertionSort(sort_uint32_ctx* ctx, uint32_t* a, int64_t first, int64_t last) {
  for (int64_t i = first + 1; i <= last; ++i) {
    uint32_t value = a[i];
    int64_t j = i;
    while (j > first && ctx->less(ctx, value, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = value;
  }
}

int64_t PivotIndex(int64_t first, int64_t last) {
  if (last % 3 == 0) return (first + 2 * last) / 3;
  return (first + last) / 2;
}

// Puts the pivot first, gathers the elements not above it before those above
// it, and places the pivot between them. Returns the pivot's final index.
int64_t Partition(sort_uint32_ctx* ctx, uint32_t* a, int64_t first, int64_t last) {
  std::swap(a[first], a[PivotIndex(first, last)]);
  uint32_t pivot = a[first];
  int64_t lo = first + 1;
  int64_t hi = last;
  for (;;) {
    while (lo <= hi && ctx->less_equal(ctx, a[lo], pivot)) ++lo;
    while (lo <= hi && !ctx->less_equal(ctx, a[hi], pivot)) --hi;
    if (lo >= hi) break;
    std::swap(a[lo], a[hi]);
    ++lo;
    --hi;
  }
  // hi is now the last element not above the pivot (or the pivot itself).
  std::swap(a[first], a[hi]);
  return hi;
}

}  // namespace

void sort_uint32_array(uint32_t* array, uint32_t count) {
  if (array == nullptr || count < 2) return;
  std::sort(array, array + count);
}

void sort_uint32_array_cmp(sort_uint32_ctx* ctx, uint32_t* array, uint32_t count) {
  if (array == nullptr || count < 2) return;
  Range stack[kRangeStackSize];
  int depth = 0;
  stack[depth++] = {0, int64_t{count} - 1};
  while (depth > 0) {
    Range r = stack[--depth];
    while (r.first < r.last) {
      if (r.last - r.first < kInsertionSortSpan) {
        InsertionSort(ctx, array, r.first, r.last);
        break;
      }
      int64_t p = Partition(ctx, array, r.first, r.last);
      Range left = {r.first, p - 1};
      Range right = {p + 1, r.last};
      assert(depth < kRangeStackSize);
      if (left.last - left.first >= right.last - right.first) {
        stack[depth++] = left;
        r = right;
      } else {
        stack[depth++] = right;
        r = left;
      }
    }
  }
}
