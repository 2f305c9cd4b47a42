// The prints, checks and sets the value handlers are made of, and the text forms of single
// values that scalar prints and list elements share.
#ifndef KVEDITOR_VALUE_FORMS_H
#define KVEDITOR_VALUE_FORMS_H

#include <cstdint>
#include <string>

#include "korvane.h"
#include "kveditor/value_handlers.h"

namespace kveditor {

// ---- Prints (value_prints.cc) --------------------------------------------------------
std::string PrintNull(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintMedia(const ValueHandlers&, const ValueHandler& self, const ValueView& v);
std::string PrintString(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintChar(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintBoolean(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintDouble(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintFloat(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintDate(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintTimestamp(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintInterval(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintShort(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintInteger(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintLong(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintNumeric(const ValueHandlers&, const ValueHandler&, const ValueView& v);
// Every list and array type, by the handler's type code.
std::string PrintList(const ValueHandlers&, const ValueHandler& self, const ValueView& v);
std::string PrintTypeName(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintCriteriaOrder(const ValueHandlers&, const ValueHandler&, const ValueView& v);
std::string PrintSizeList(const ValueHandlers&, const ValueHandler&, const ValueView& v);

// Single values in the editor's text forms: dates, timestamps, intervals, numerics, and an
// element of a list of type list_code.
std::string DateValueText(const void* p);
std::string TimestampValueText(const void* p);
std::string IntervalValueText(const void* p);
std::string NumericValueText(const void* p);
std::string ListElementText(KvType list_code, const void* p);

// The character as the editor shows it: 'a' for a letter or digit, else '\ooo'.
std::string CharacterText(uint8_t c);
// The type name of a code as the editor shows it ("STRING LIST"); empty for a code
// without a name.
std::string TypeDisplayName(KvType code);

// ---- Checks (value_checks.cc) --------------------------------------------------------
bool CheckBoolean(const ValueHandlers&, const ValueHandler&, std::string* text);
bool CheckNumber(const ValueHandlers&, const ValueHandler& self, std::string* text);
bool CheckDate(const ValueHandlers&, const ValueHandler&, std::string* text);
bool CheckTimestamp(const ValueHandlers&, const ValueHandler&, std::string* text);
bool CheckInterval(const ValueHandlers&, const ValueHandler&, std::string* text);
bool CheckShort(const ValueHandlers&, const ValueHandler&, std::string* text);
bool CheckInteger(const ValueHandlers&, const ValueHandler&, std::string* text);
bool CheckLong(const ValueHandlers&, const ValueHandler&, std::string* text);
bool CheckListOneDimension(const ValueHandlers& all, const ValueHandler& self, std::string* text);
bool CheckListAnyRank(const ValueHandlers& all, const ValueHandler& self, std::string* text);

// The parts of the checks the sets share.
// The character a typed text stands for: 'a', a backslash escape or up to three octal
// digits; a leading quote is skipped.
uint8_t ParseCharacter(const std::string& text);

// ---- Sets (value_sets.cc) ------------------------------------------------------------
KvStatus SetNull(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                 const std::string&);
KvStatus SetNothing(const ValueHandlers&, const ValueHandler&, KvOid, KvOid, const std::string&);
KvStatus SetString(const ValueHandlers&, const ValueHandler& self, KvOid object, KvOid attribute,
                   const std::string& text);
KvStatus SetChar(const ValueHandlers&, const ValueHandler& self, KvOid object, KvOid attribute,
                 const std::string& text);
KvStatus SetBoolean(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string& text);
KvStatus SetDouble(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                   const std::string& text);
KvStatus SetFloat(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                  const std::string& text);
KvStatus SetTimestamp(const ValueHandlers&, const ValueHandler& self, KvOid object, KvOid attribute,
                      const std::string& text);
KvStatus SetInterval(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                     const std::string& text);
KvStatus SetShort(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                  const std::string& text);
KvStatus SetInteger(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string& text);
KvStatus SetLong(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                 const std::string& text);
KvStatus SetNumeric(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string& text);
KvStatus SetList(const ValueHandlers& all, const ValueHandler& self, KvOid object, KvOid attribute,
                 const std::string& text);
KvStatus SetTypeName(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                     const std::string& text);
KvStatus SetDefault(const ValueHandlers&, const ValueHandler&, KvOid object, KvOid attribute,
                    const std::string&);

}  // namespace kveditor

#endif  // KVEDITOR_VALUE_FORMS_H
