// The plan of the WHILE example (DECLARE i INTEGER DEFAULT 0; l1: WHILE i < 3 DO
// SET i = i + 1; END WHILE l1), whether built by hand or parsed. The sum is a long: the
// cast 71 makes it the INTEGER i holds (refused past 32 bits) before it is copied back.
#ifndef KVSQL_PLAN_TESTS_WHILE_EXAMPLE_DUMP_H
#define KVSQL_PLAN_TESTS_WHILE_EXAMPLE_DUMP_H

constexpr const char* kWhileExampleDump =
    "97\n"
    "  -\n"
    "  121 v1\n"
    "  -\n"
    "  102 label 1\n"
    "    26 v1\n"
    "    26 v2\n"
    "    12 v1 v2\n"
    "    120 (-1, -1, -1)\n"
    "    97\n"
    "      -\n"
    "      26 v3\n"
    "      22 v4 = v1 op0 v3\n"
    "      71 v5 = v4 to 46\n"
    "      92 v5 -> v1\n"
    "  101 (-1, -1, 1)\n";

#endif  // KVSQL_PLAN_TESTS_WHILE_EXAMPLE_DUMP_H
