// Every value of the table written by each path of the client library and its users and
// read back by every one of them.
#include "roundtrip_cells.h"

namespace roundtrip {
namespace {

TEST_F(RoundTrip, EveryValueReadsBackExactlyThroughEveryPathOrIsRefusedAsTheTableSays) {
  RunCells(LibraryPaths(), [](PathId, PathId) { return true; });
}

}  // namespace
}  // namespace roundtrip
