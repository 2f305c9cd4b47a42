// The personnel schema of live_import_fixture.h plus a class Sample with an attribute of
// every value type the document format writes, an entry-point dictionary SampleByS on
// its first attribute and a relationship next -> Sample, and two Sample objects:
//   Full:  every attribute but im, vi, fa and da set (au empty, the short array with rank
//          2), next -> Nulls;
//   Nulls: s set to null, sl an empty list, everything else at its default.
// Tests skip when the server program is not built.
#ifndef KVXML_TESTS_SAMPLE_FIXTURE_H
#define KVXML_TESTS_SAMPLE_FIXTURE_H

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kvxml/runs.h"
#include "live_import_fixture.h"

#ifdef KVS_PROGRAM_PATH

namespace kvxmltest {

// The attributes of Sample, in declaration order.
struct SampleAttribute {
  const char* name;
  KvType type;
};
// MakeSampleSchema walks this table in order and makes one attribute per row, so a new row changes
// the schema of every test built on the fixture. Some rows get extra work there: s carries the
// dictionary, u a flag of its own, and the numeric types their precision.
inline constexpr SampleAttribute kSampleAttributes[] = {
    {"s", KV_STRING},           {"t", KV_TEXT},           {"u", KV_STRING},          {"c", KV_CHAR},
    {"b", KV_BOOLEAN},          {"y", KV_BYTE},           {"h", KV_SHORT},           {"i", KV_INTEGER},
    {"l", KV_LONG},             {"f", KV_FLOAT},          {"d", KV_DOUBLE},          {"dt", KV_DATE},
    {"ts", KV_TIMESTAMP},       {"iv", KV_INTERVAL},      {"n", KV_NUMERIC},         {"bl", KV_BOOLEAN_LIST},
    {"hl", KV_SHORT_LIST},      {"il", KV_INTEGER_LIST},  {"ll", KV_LONG_LIST},      {"fl", KV_FLOAT_LIST},
    {"dl", KV_DOUBLE_LIST},     {"dtl", KV_DATE_LIST},    {"tsl", KV_TIMESTAMP_LIST}, {"ivl", KV_INTERVAL_LIST},
    {"nl", KV_NUMERIC_LIST},    {"sl", KV_STRING_LIST},   {"sa", KV_STRING_ARRAY},   {"by", KV_BYTES},
    {"au", KV_AUDIO},           {"im", KV_IMAGE},         {"vi", KV_VIDEO},          {"ba", KV_BYTE_ARRAY},
    {"ha", KV_SHORT_ARRAY},     {"ia", KV_INTEGER_ARRAY}, {"fa", KV_FLOAT_ARRAY},    {"da", KV_DOUBLE_ARRAY},
    {"any", KV_ANY},
};

class SampleTest : public LiveImportTest {
 protected:
  void SetUp() override {
    LiveImportTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // looked for here; otherwise the schema calls would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(MakeSampleSchema());
  }

  void MakeSampleSchema() {
    // Option 2 is changed before the transaction starts and put back to 0 after the commit, so
    // both switches happen outside a transaction and the test bodies begin in data mode.
    Ok(KvSetConnectionOption(connection_, 2, 2), "schema mode");
    Ok(KvStartTransaction(0), "schema transaction");
    const KvOid sample = Named("KvClass", "Sample");
    for (const SampleAttribute& attribute : kSampleAttributes) {
      // The strcmp makes the last argument true for u alone, the attribute that MakeSamples fills
      // with UTF-16 bytes.
      const KvOid made = Attribute(sample, attribute.name, attribute.type, false, std::strcmp(attribute.name, "u") == 0);
      if (attribute.type == KV_NUMERIC || attribute.type == KV_NUMERIC_LIST) {
        KvOid type = 0;
        Ok(Kv_GetAttributeType(&type, made), "numeric type");
        // The precision is set on the attribute's type object, not on the attribute, hence the
        // lookup just before. The 12 and 2 must agree with those that Numeric builds its values
        // with.
        int32_t precision_scale[2] = {12, 2};
        Ok(KvSetValue(type, "KvPrecisionScale", KV_INTEGER_LIST, precision_scale, 1, KvSize{2}), "precision");
      }
      if (std::strcmp(attribute.name, "s") == 0) Dictionary("SampleByS", made);
    }
    // prev is made before next because next takes its identifier as the inverse.
    const KvOid previous = Named("KvRelationship", "prev");
    Link(previous, "KvSuccessors", sample);
    Link(Relationship(sample, "next", sample), "KvInverseRelationship", previous);
    Ok(KvCommitTransaction(nullptr, nullptr), "schema commit");
    Ok(KvSetConnectionOption(connection_, 2, 0), "data mode");
  }

  // A date is a timestamp whose time parts stay zero: Time(1998, 4, 1) has hour 0. The last
  // argument counts microseconds, so 250000 is a quarter of a second.
  static KvTimestamp Time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int microsecond = 0) {
    KvTimestamp t{};
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    t.microsecond = static_cast<uint32_t>(microsecond);
    return t;
  }

  // The sign stands apart and covers the whole interval, so the other parts are magnitudes:
  // Interval(-1, 1, 2, 3, 4, 500000) is minus the span of 1 day 02:03:04.5.
  static KvInterval Interval(int sign, int days, int hours, int minutes, int seconds, int microseconds) {
    KvInterval iv{};
    iv.sign = static_cast<int16_t>(sign);
    iv.days = days;
    iv.hours = static_cast<int16_t>(hours);
    iv.minutes = static_cast<int16_t>(minutes);
    iv.seconds = static_cast<int16_t>(seconds);
    iv.microseconds = microseconds;
    return iv;
  }

  static KvNumeric Numeric(const char* text) {
    KvNumeric numeric{};
    // ASSERT works only in functions returning void, so a text that cannot be built is reported
    // with EXPECT and the caller still gets a value.
    EXPECT_EQ(KvNumericBuild(&numeric, text, 12, 2), STS_KORVANE_SUCCESS) << text;
    return numeric;
  }

  // The type describes the value passed, which need not be the attribute's declared type: "any" is
  // set with KV_INTERVAL. Strings are passed as the character pointer itself, other scalars as the
  // address of a variable of the matching width.
  void Set(KvOid object, const char* attribute, KvType type, const void* value) {
    EXPECT_EQ(KvSetValue(object, attribute, type, const_cast<void*>(value), 0), STS_KORVANE_SUCCESS)
        << attribute << ": " << KvError();
  }

  // A list; an empty one has rank 0.
  template <typename T>
  void SetList(KvOid object, const char* attribute, KvType type, const std::vector<T>& elements) {
    // T must be the element layout that goes with the type, since nothing here compares the two:
    // int32_t for booleans, const char* for strings. The size passed counts elements, not bytes.
    const KvStatus status =
        elements.empty() ? KvSetValue(object, attribute, type, nullptr, 0)
                         : KvSetValue(object, attribute, type, const_cast<T*>(elements.data()), 1,
                                      static_cast<KvSize>(elements.size()));
    EXPECT_EQ(status, STS_KORVANE_SUCCESS) << attribute << ": " << KvError();
  }

  // Makes Full and Nulls (committed) and keeps their identifiers.
  void MakeSamples() {
    Ok(KvStartTransaction(0), "samples");
    // ASSERT stops here on failure because the calls below need both identifiers. Nulls is made
    // before any value is set, so that next can be linked to it in the same transaction.
    ASSERT_EQ(KvCreateObject(&full_, "Sample"), STS_KORVANE_SUCCESS) << KvError();
    ASSERT_EQ(KvCreateObject(&nulls_, "Sample"), STS_KORVANE_SUCCESS) << KvError();
    // The text holds the five characters that XML has predefined entities for, so an export has to
    // escape it and an import has to undo that.
    const char* text = "R&D <\"x\"> 'q'";
    Set(full_, "s", KV_STRING, text);
    Set(full_, "t", KV_TEXT, "line1\nline2");
    // These are the UTF-16 units of "Ann", low byte first, ended by a zero unit. Read as a plain C
    // string the value would end after the A.
    Set(full_, "u", KV_STRING, "A\0n\0n\0\0\0");
    const char ampersand = '&';
    Set(full_, "c", KV_CHAR, &ampersand);
    const int32_t yes = 1;
    Set(full_, "b", KV_BOOLEAN, &yes);
    // 200 lies above 127, so a reader that took the byte as signed would show a negative number.
    const uint8_t byte = 200;
    Set(full_, "y", KV_BYTE, &byte);
    const int16_t short_value = -5;
    Set(full_, "h", KV_SHORT, &short_value);
    const int32_t integer = 16;
    Set(full_, "i", KV_INTEGER, &integer);
    // 9000000000 does not fit in 32 bits, so a path that narrows a long is noticed.
    const int64_t long_value = 9000000000;
    Set(full_, "l", KV_LONG, &long_value);
    const float float_value = 1.5f;
    Set(full_, "f", KV_FLOAT, &float_value);
    const double double_value = 1.5;
    Set(full_, "d", KV_DOUBLE, &double_value);
    const KvTimestamp date = Time(1998, 4, 1);
    Set(full_, "dt", KV_DATE, &date);
    const KvTimestamp stamp = Time(2001, 3, 15, 9, 30, 0, 250000);
    Set(full_, "ts", KV_TIMESTAMP, &stamp);
    const KvInterval interval = Interval(-1, 1, 2, 3, 4, 500000);
    Set(full_, "iv", KV_INTERVAL, &interval);
    const KvNumeric numeric = Numeric("125000.50");
    Set(full_, "n", KV_NUMERIC, &numeric);
    SetList<int32_t>(full_, "bl", KV_BOOLEAN_LIST, {1, 0});
    SetList<int16_t>(full_, "hl", KV_SHORT_LIST, {1, -2});
    SetList<int32_t>(full_, "il", KV_INTEGER_LIST, {90, 85});
    SetList<int64_t>(full_, "ll", KV_LONG_LIST, {1, 9000000000});
    SetList<float>(full_, "fl", KV_FLOAT_LIST, {0.5f});
    SetList<double>(full_, "dl", KV_DOUBLE_LIST, {2.5, -1e-7});
    SetList<KvTimestamp>(full_, "dtl", KV_DATE_LIST, {Time(2001, 1, 2), Time(2001, 1, 3)});
    SetList<KvTimestamp>(full_, "tsl", KV_TIMESTAMP_LIST, {Time(2001, 1, 2, 10)});
    SetList<KvInterval>(full_, "ivl", KV_INTERVAL_LIST, {Interval(1, 1, 0, 0, 0, 0), Interval(-1, 2, 1, 30, 0, 0)});
    SetList<KvNumeric>(full_, "nl", KV_NUMERIC_LIST, {Numeric("1.5"), Numeric("2.25")});
    // The last entry is a null pointer, which makes a null entry inside a list that is itself set.
    SetList<const char*>(full_, "sl", KV_STRING_LIST, {"C++", "SQL & XML", nullptr});
    SetList<const char*>(full_, "sa", KV_STRING_ARRAY, {"a"});
    SetList<uint8_t>(full_, "by", KV_BYTES, {0xDE, 0xAD, 0xBE, 0xEF});
    // An empty value is set here, which differs from im and vi, which are never set at all.
    SetList<uint8_t>(full_, "au", KV_AUDIO, {});
    SetList<uint8_t>(full_, "ba", KV_BYTE_ARRAY, {0x0A, 0xFF});
    SetList<int16_t>(full_, "ha", KV_SHORT_ARRAY, {1, -2});
    SetList<int32_t>(full_, "ia", KV_INTEGER_ARRAY, {1, 2, 3});
    const KvInterval second = Interval(1, 0, 0, 0, 1, 0);
    Set(full_, "any", KV_INTERVAL, &second);
    Link(full_, "next", nulls_);
    // Setting KV_NULL with no data stores an explicit null, a state apart from the attributes of
    // Nulls that are never touched.
    EXPECT_EQ(KvSetValue(nulls_, "s", KV_NULL, nullptr, 0), STS_KORVANE_SUCCESS) << KvError();
    SetList<const char*>(nulls_, "sl", KV_STRING_LIST, {});
    Ok(KvCommitTransaction(nullptr, nullptr), "samples commit");
  }

  // Both stay 0 until a test calls MakeSamples; SetUp makes only the schema.
  KvOid full_ = 0;
  KvOid nulls_ = 0;
};

// The whole content of a file written by `write`, which gets a fresh temporary file.
template <typename Write>
std::string Written(Write write) {
  FILE* file = std::tmpfile();
  write(file);
  std::string content;
  // The C library requires repositioning between writing and reading the same stream; this also
  // moves back to the start of the content.
  std::rewind(file);
  char chunk[4096];
  // Appending n bytes, not a C string, keeps zero bytes in the content and takes the short last
  // chunk at its real length.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) content.append(chunk, n);
  std::fclose(file);
  return content;
}

// `document` with its generation-date comment line (the third line) checked for its
// form and replaced by "<!-- date -->".
inline std::string WithoutDate(const std::string& document) {
  // npos is handed on from one search to the next, so a document with fewer than three newlines
  // comes back unchanged from the check below.
  const size_t first = document.find('\n');
  const size_t second = first == std::string::npos ? first : document.find('\n', first + 1);
  const size_t third = second == std::string::npos ? second : document.find('\n', second + 1);
  if (third == std::string::npos) return document;
  const std::string line = document.substr(second + 1, third - second - 1);
  EXPECT_EQ(line.rfind("<!-- Generation date: ", 0), 0u) << line;
  // The size check keeps the subtraction from wrapping below zero on a short line, where substr
  // would throw.
  EXPECT_EQ(line.size() > 4 ? line.substr(line.size() - 4) : line, " -->") << line;
  // The newlines on both sides of the replaced line are kept, so the line count stays the same.
  return document.substr(0, second + 1) + "<!-- date -->" + document.substr(third);
}

// The document with each object identifier replaced by its number in order of first
// appearance, so that two exports compare equal exactly when one renumbers the other.
inline std::string Renumbered(const std::string& document) {
  static const std::regex oid("oid=\"([0-9]+)\"");
  std::map<std::string, int> numbers;
  std::string out;
  auto last = document.cbegin();
  for (std::sregex_iterator it(document.begin(), document.end(), oid), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    // The size is read before the insertion, so a new identifier gets the next number, while a
    // known one leaves the map alone and yields its old number. Identifiers 50, 70, 50 become #1,
    // #2, #1.
    const auto inserted = numbers.emplace((*it)[1].str(), static_cast<int>(numbers.size()) + 1);
    out += "oid=\"#" + std::to_string(inserted.first->second) + "\"";
    last = (*it)[0].second;
  }
  // Copies what follows the last match, or the whole document when nothing matched.
  out.append(last, document.cend());
  return out;
}

}  // namespace kvxmltest

#endif  // KVS_PROGRAM_PATH

#endif  // KVXML_TESTS_SAMPLE_FIXTURE_H
