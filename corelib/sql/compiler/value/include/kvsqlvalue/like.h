// LIKE patterns. A translated pattern has the escape character removed (the character
// after it stays as a literal), each run of '%' as code 2 (any run of characters) and
// each '_' as code 1 (any one character), a '%' directly followed by '_' reordered so
// that the 1 comes first. A literal character 1 or 2 of the pattern (typed, or after the
// escape) is written as the codes 2, 1 and itself: the wildcards never give that
// sequence, since a 1 never follows a 2, so only the pattern's own '%', '_' and escape
// are special. The codes are bytes in a pattern for 8-bit texts, and 16-bit units (in the
// host's order, as UTF-16 texts hold them) in one for UTF-16 texts: a character is a
// byte of the one and a unit of the other, as LENGTH counts them.
#ifndef KVSQLVALUE_LIKE_H
#define KVSQLVALUE_LIKE_H

#include <cstdint>
#include <string>

// The wildcard codes of a translated pattern.
constexpr uint8_t kSqlLikeAnyOne = 1;
constexpr uint8_t kSqlLikeAnyRun = 2;

// A malloc'ed translated copy of a terminated 8-bit pattern; escape 0 for none.
char* sqlTranslateLikePattern(const char* pattern, char escape);
// The translated form of `length` bytes (it may be longer than they are); `wide`: the
// bytes are a UTF-16 text, and so is the result.
std::string sqlTranslateLikePatternText(const char* pattern, uint32_t length, char escape, bool wide = false);
// Whether the text matches the translated pattern: iterative, linear in space; `wide`:
// both are UTF-16.
bool sqlLikeMatches(const uint8_t* text, uint32_t length, const uint8_t* pattern, uint32_t pattern_length,
                    bool wide = false);
bool sqlLikeMatches(const char* text, const char* pattern);

#endif  // KVSQLVALUE_LIKE_H
