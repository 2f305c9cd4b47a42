// The parse cost of SQL texts: figures that need no server.
#ifndef KV_BENCH_SQL_PARSE_H
#define KV_BENCH_SQL_PARSE_H

namespace kvbench {

// Registers the parse figures: a short statement and a 200 KB text of many lines.
void RegisterSqlParseFigures();
// Prints each figure's cost per character and the ratio of the long text's to the short
// one's.
void PrintSqlParseTable();

}  // namespace kvbench

#endif  // KV_BENCH_SQL_PARSE_H
