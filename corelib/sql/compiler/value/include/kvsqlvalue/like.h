// LIKE patterns. A translated pattern has the escape character removed (the character
// after it stays as a literal), each run of '%' as byte 2 (any run of characters) and
// each '_' as byte 1 (any one character), a '%' directly followed by '_' reordered so
// that the 1 comes first.
#ifndef KVSQLVALUE_LIKE_H
#define KVSQLVALUE_LIKE_H

#include <cstdint>

// The wildcard bytes of a translated pattern.
constexpr uint8_t kSqlLikeAnyOne = 1;
constexpr uint8_t kSqlLikeAnyRun = 2;

// A malloc'ed translated copy of a terminated pattern; escape 0 for none.
char* sqlTranslateLikePattern(const char* pattern, char escape);
// Translates length bytes in place; answers the new length.
uint32_t sqlTranslateLikePatternInto(char* buffer, uint32_t length, char escape);
// Whether the text matches the translated pattern: iterative, linear in space.
bool sqlLikeMatches(const uint8_t* text, uint32_t length, const uint8_t* pattern, uint32_t pattern_length);
bool sqlLikeMatches(const char* text, const char* pattern);

#endif  // KVSQLVALUE_LIKE_H
