// What the files of the Eiffel stub generator share: markers, the block and section
// writers used by new files and by the merge.
#ifndef KVSCHEMA_EIFFEL_STUB_INTERNAL_H
#define KVSCHEMA_EIFFEL_STUB_INTERNAL_H

#include <string>

#include "stub_generator.h"

inline constexpr const char kEiffelInheritanceBegin[] = "-- BEGIN generation of inheritance by kv_odl";
inline constexpr const char kEiffelInheritanceEnd[] = "-- END of kv_odl generation of inheritance";
inline constexpr const char kEiffelAncestorBegin[] = "-- BEGIN generation of ancestor by kv_odl";
inline constexpr const char kEiffelAncestorEnd[] = "-- END of kv_odl generation of ancestor";
inline constexpr const char kEiffelRedefineBegin[] = "-- BEGIN generation of redefine by kv_odl";
inline constexpr const char kEiffelRedefineEnd[] = "-- END of kv_odl generation of redefine";
inline constexpr const char kEiffelEndBegin[] = "-- BEGIN generation of end by kv_odl";
inline constexpr const char kEiffelEndEnd[] = "-- END of kv_odl generation of end";
inline constexpr const char kEiffelAccessorsBegin[] = "-- BEGIN generation of accessors by kv_odl";
inline constexpr const char kEiffelAccessorsEnd[] = "-- END of kv_odl generation of accessors";
inline constexpr const char kEiffelWarning[] = "-- DO NOT MODIFY UNTIL THE 'END of kv_odl generation' MARK BELOW";

// Upper-case and lower-case copies (ASCII letters).
std::string eiffel_upper(const std::string& name);
std::string eiffel_lower(const std::string& name);

// Writes "<marker>\n".
void eiffel_put_line(StubFile& out, const char* marker);
// The redefine block of superclass `super` (visit marks cleared first): its markers, the
// warning line and the redefine list. Returns whether the list has an item.
bool eiffel_write_redefine_block(SdlContext& ctx, StubFile& out, SchemaClass& super);
// The end block: its markers, the warning line and "\t\tend" when `has_redefines`; the end
// END marker line is followed by an empty line when `blank_after`.
void eiffel_write_end_block(StubFile& out, bool has_redefines, bool blank_after);
// The three blocks of a superclass as a new file has them (the last empty line only when
// `blank_after`).
void eiffel_write_ancestor_blocks(SdlContext& ctx, StubFile& out, SchemaClass& super, bool blank_after);
// The single block of a class without superclasses.
void eiffel_write_storable_block(StubFile& out);
// The accessor section after its BEGIN marker line, its END marker line included; the
// container relationships it meets are entered into `container` (may be null).
void eiffel_write_accessors(SdlContext& ctx, StubFile& out, SchemaClass& cls, const std::string& date,
                            StubFile* container);

#endif  // KVSCHEMA_EIFFEL_STUB_INTERNAL_H
