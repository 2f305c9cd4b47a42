// The Java bridge as a path of the round trip: every value of the table written through its
// natives and read by every other path, and every value the other paths write read through
// its natives (and what it writes read back through it).
#include "roundtrip_cells.h"

namespace roundtrip {
namespace {

TEST_F(RoundTrip, EveryValueCrossesTheJavaBridgeExactlyBothWaysOrIsRefusedAsTheTableSays) {
  std::vector<PathEntry> paths = LibraryPaths();
  paths.push_back({PathId::kJava, MakeJavaPath});
  RunCells(paths, [](PathId writer, PathId reader) { return writer == PathId::kJava || reader == PathId::kJava; });
}

}  // namespace
}  // namespace roundtrip
