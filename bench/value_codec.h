// Figures of the SQL value codec: values marshalled into a request and unmarshalled from
// it per second, beside a memcpy of the same bytes. No server is involved.
#ifndef KORVANE_BENCH_VALUE_CODEC_H
#define KORVANE_BENCH_VALUE_CODEC_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvbench {

// One round of a figure: the number of values it handled, the seconds the codec took
// and the seconds a memcpy of the same encoded bytes took.
struct LocalRound {
  int64_t items = 0;
  double codec_seconds = 0;
  double copy_seconds = 0;
};

struct LocalFigure {
  std::string name;
  std::function<LocalRound()> round;
};

// Scalars, 1,000-element integer lists (in both byte orders) and string lists.
std::vector<LocalFigure> ValueCodecFigures();

}  // namespace kvbench

#endif
