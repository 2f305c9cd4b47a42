// Rate limit of repeated log lines: a burst per kind and period, the rest counted and
// reported in one summary once the period is over.
#include "kvbase/lograte.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LogRateLimitTest, BurstPassesTheRestIsCountedAndSummarisedOnce) {
  kv::LogRateLimit limit(3, 1000);
  std::vector<std::string> summaries;
  int written = 0;
  for (int i = 0; i < 10000; ++i) written += limit.Admit("bad request", 100 + i % 500, &summaries) ? 1 : 0;
  EXPECT_EQ(written, 3);
  EXPECT_TRUE(summaries.empty());
  // Other kinds keep their own burst.
  EXPECT_TRUE(limit.Admit("refused", 200, &summaries));
  EXPECT_EQ(limit.NextSummaryMs(600), 500);
  EXPECT_TRUE(limit.TakeSummaries(1099).empty());

  const std::vector<std::string> due = limit.TakeSummaries(1100);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], "9997 more lines like this one not written: bad request");
  EXPECT_EQ(limit.NextSummaryMs(1100), -1);
  // A new period starts with a new burst.
  EXPECT_TRUE(limit.Admit("bad request", 1200, &summaries));
  EXPECT_TRUE(summaries.empty());
}

TEST(LogRateLimitTest, ALineAfterThePeriodBringsItsSummaryAndStoppingTakesTheRest) {
  kv::LogRateLimit limit(1, 1000);
  std::vector<std::string> summaries;
  EXPECT_TRUE(limit.Admit("a", 0, &summaries));
  EXPECT_FALSE(limit.Admit("a", 10, &summaries));
  EXPECT_TRUE(limit.Admit("a", 1000, &summaries));
  EXPECT_EQ(summaries, (std::vector<std::string>{"1 more line like this one not written: a"}));
  EXPECT_FALSE(limit.Admit("a", 1001, &summaries));
  EXPECT_FALSE(limit.Admit("a", 1002, &summaries));
  EXPECT_TRUE(limit.TakeSummaries(1003).empty());
  EXPECT_EQ(limit.TakeSummaries(1003, true),
            (std::vector<std::string>{"2 more lines like this one not written: a"}));
  EXPECT_TRUE(limit.TakeSummaries(5000, true).empty());
}

}  // namespace
