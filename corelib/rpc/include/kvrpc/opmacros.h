/* Preprocessor helpers that expand the rows of the operation table
 * (optable.def) into prototypes, definitions and argument specifications:
 * argument counting and an indexed for-each over up to 20 arguments. */
#ifndef KVRPC_OPMACROS_H
#define KVRPC_OPMACROS_H

/* The extra level lets the arguments expand before ## joins them. KV_PP_FOREACH relies on this:
   pasting directly would join the text KV_PP_NARGS instead of the count. */
#define KV_PP_CAT(a, b) KV_PP_CAT_(a, b)
#define KV_PP_CAT_(a, b) a##b
/* Written before a parenthesised list, it strips the parentheses: KV_PP_UNPAREN (V, I4) becomes V,
   I4. */
#define KV_PP_UNPAREN(...) __VA_ARGS__
/* Passed by name and called as SEP(), because a bare comma would split the argument list. */
#define KV_PP_COMMA() ,
#define KV_PP_NOSEP()

/* The arguments push the descending numbers to the right, so n lands on the count. With three
   arguments, _4 to _20 take 20 to 4 and n is 3. An empty list still counts as 1. */
#define KV_PP_NARGS(...) KV_PP_NARGS_(__VA_ARGS__, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define KV_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, n, ...) n

#define KV_PP_INC(n) KV_PP_INC_(n)
#define KV_PP_INC_(n) KV_PP_INC_##n
/* A lookup table, since the preprocessor does not evaluate sums while expanding; the result must
   be one token that can be pasted, as in p##n. */
#define KV_PP_INC_1 2
#define KV_PP_INC_2 3
#define KV_PP_INC_3 4
#define KV_PP_INC_4 5
#define KV_PP_INC_5 6
#define KV_PP_INC_6 7
#define KV_PP_INC_7 8
#define KV_PP_INC_8 9
#define KV_PP_INC_9 10
#define KV_PP_INC_10 11
#define KV_PP_INC_11 12
#define KV_PP_INC_12 13
#define KV_PP_INC_13 14
#define KV_PP_INC_14 15
#define KV_PP_INC_15 16
#define KV_PP_INC_16 17
#define KV_PP_INC_17 18
#define KV_PP_INC_18 19
#define KV_PP_INC_19 20
#define KV_PP_INC_20 21

/* KV_PP_FOREACH(M, SEP, a, b, ...) expands to M(1, a) SEP() M(2, b) ... */
#define KV_PP_FOREACH(M, SEP, ...) \
  KV_PP_CAT(KV_PP_FE_, KV_PP_NARGS(__VA_ARGS__))(M, SEP, 1, __VA_ARGS__)
/* Ends the chain without a separator, so no trailing comma appears. */
#define KV_PP_FE_1(M, S, n, a) M(n, a)
/* Each length needs its own macro because a macro is not expanded again inside itself. Arguments
   are expanded on the way, so a code that is also a macro name would be replaced before M sees it. */
#define KV_PP_FE_2(M, S, n, a, ...) M(n, a) S() KV_PP_FE_1(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_3(M, S, n, a, ...) M(n, a) S() KV_PP_FE_2(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_4(M, S, n, a, ...) M(n, a) S() KV_PP_FE_3(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_5(M, S, n, a, ...) M(n, a) S() KV_PP_FE_4(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_6(M, S, n, a, ...) M(n, a) S() KV_PP_FE_5(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_7(M, S, n, a, ...) M(n, a) S() KV_PP_FE_6(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_8(M, S, n, a, ...) M(n, a) S() KV_PP_FE_7(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_9(M, S, n, a, ...) M(n, a) S() KV_PP_FE_8(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_10(M, S, n, a, ...) M(n, a) S() KV_PP_FE_9(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_11(M, S, n, a, ...) M(n, a) S() KV_PP_FE_10(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_12(M, S, n, a, ...) M(n, a) S() KV_PP_FE_11(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_13(M, S, n, a, ...) M(n, a) S() KV_PP_FE_12(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_14(M, S, n, a, ...) M(n, a) S() KV_PP_FE_13(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_15(M, S, n, a, ...) M(n, a) S() KV_PP_FE_14(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_16(M, S, n, a, ...) M(n, a) S() KV_PP_FE_15(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_17(M, S, n, a, ...) M(n, a) S() KV_PP_FE_16(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_18(M, S, n, a, ...) M(n, a) S() KV_PP_FE_17(M, S, KV_PP_INC(n), __VA_ARGS__)
#define KV_PP_FE_19(M, S, n, a, ...) M(n, a) S() KV_PP_FE_18(M, S, KV_PP_INC(n), __VA_ARGS__)
/* A longer limit needs a further step here, in KV_PP_NARGS and its parameter list, and enough
   KV_PP_INC entries. */
#define KV_PP_FE_20(M, S, n, a, ...) M(n, a) S() KV_PP_FE_19(M, S, KV_PP_INC(n), __VA_ARGS__)

#endif
