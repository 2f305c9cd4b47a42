// Figures of the server's write path, each a ratio of two measurements made in the same
// run: bulk creation against the bulk fetch of the same objects, 100,000 objects against
// 10,000, twenty committing clients against one, and the store's start after many
// rounds of updates against its start after one.
#ifndef KORVANE_BENCH_WRITE_PATH_H
#define KORVANE_BENCH_WRITE_PATH_H

#include <string>
#include <vector>

#include "bench_server.h"
#include "korvane.h"

namespace kvbench {

struct WritePathFigure {
  std::string name;
  double value = 0;
  std::string bound;  // what the figure should stay within, as text
};

// Registers the write-path measurements as benchmarks (names "write path/..."); each
// restores the saved database first. `saved_items` are the items it holds.
void RegisterWritePathFigures(BenchServer* server, const std::vector<KvOid>* saved_items);
// The figures measured so far, in registration order.
const std::vector<WritePathFigure>& WritePathFigures();

}  // namespace kvbench

#endif
