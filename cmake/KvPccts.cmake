# PCCTS 1.33 grammars (Debian package pccts): antlr -CC and dlg -CC run at build
# time; the runtime's sources are compiled once into the static PIC library
# kvpccts (corelib/pccts), which every grammar's library links.
#
# kv_pccts_grammar(<target>
#                  GRAMMARS <a.g> [<b.g>...]   # in the order antlr reads them
#                  LEXER <class>               # the DLG lexer class
#                  NAMESPACE <a::b>            # the grammar's own namespace
#                  [TOKENS_HEADER <name.h>]    # default <target>_tokens.h
#                  [ANTLR_FLAGS <flags>...] [DLG_FLAGS <flags>...])
# The generated sources are added to <target> (a library or program defined
# before the call); the generated folder and the runtime headers become its
# include directories. The parser class names come from the grammar's own
# `class` declarations; the generated files land in
# ${CMAKE_CURRENT_BINARY_DIR}/<target>_pccts. The token numbers, the parser classes and
# the lexer class are put into the grammar's namespace (KvPcctsNamespace.cmake), so that
# one program may link several grammars; the token type itself is the runtime's one,
# from kvpccts/tokentype.h.

find_program(KV_ANTLR antlr REQUIRED)
find_program(KV_DLG dlg REQUIRED)
set(KV_PCCTS_INCLUDE /usr/include/pccts CACHE PATH "PCCTS 1.33 runtime sources and headers")

# The runtime sources are old C++: `register` and a few loose conversions.
set(KV_PCCTS_CXX_FLAGS -Wno-register -Wno-unused-variable -Wno-unused-but-set-variable
    -Wno-sign-compare -Wno-implicit-fallthrough -Wno-unused-label -Wno-misleading-indentation
    -Wno-deprecated-copy -Wno-cast-function-type -Wno-class-memaccess -Wno-parentheses
    -Wno-unused-function -Wno-write-strings
    # GCC's array-bounds instrumentation evaluates the lexer's call through its table of
    # action member-function pointers twice, once with a register it never set, so a
    # sanitized lexer calls the wrong action. The other sanitizers stay on.
    -fno-sanitize=bounds)

# The scanner calls its actions through an array of member-function pointers, a call that
# GCC 12 miscompiles under its bounds sanitizer (the call jumps to a virtual action's
# table offset); the generated scanner is built without that one check.
set(KV_PCCTS_LEXER_FLAGS -fno-sanitize=bounds)

function(kv_pccts_grammar target)
  cmake_parse_arguments(ARG "" "LEXER;TOKENS_HEADER;NAMESPACE" "GRAMMARS;ANTLR_FLAGS;DLG_FLAGS" ${ARGN})
  if(NOT ARG_GRAMMARS OR NOT ARG_LEXER OR NOT ARG_NAMESPACE)
    message(FATAL_ERROR "kv_pccts_grammar(${target}): GRAMMARS, LEXER and NAMESPACE are required")
  endif()
  if(NOT ARG_TOKENS_HEADER)
    set(ARG_TOKENS_HEADER ${target}_tokens.h)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_pccts)
  set(grammars)
  set(grammar_names)
  set(grammar_dir)
  set(generated)
  set(grammar_sources)
  foreach(g ${ARG_GRAMMARS})
    get_filename_component(abs ${g} ABSOLUTE)
    get_filename_component(base ${g} NAME_WE)
    get_filename_component(name ${g} NAME)
    get_filename_component(dir ${abs} DIRECTORY)
    # antlr writes a grammar's code beside the grammar when it is named by an absolute
    # path, and under -o only when it is named relative to the working directory; so
    # it runs in the grammars' one folder on their bare names.
    if(grammar_dir AND NOT grammar_dir STREQUAL dir)
      message(FATAL_ERROR "kv_pccts_grammar(${target}): the grammars must share one folder")
    endif()
    set(grammar_dir ${dir})
    list(APPEND grammars ${abs})
    list(APPEND grammar_names ${name})
    list(APPEND grammar_sources ${out}/${base}.cpp)
  endforeach()
  list(APPEND generated ${grammar_sources})
  # The parser classes' files: one .cpp per `class X {` (or `class X : public Base {`)
  # of the grammars.
  set(classes)
  foreach(g ${grammars})
    file(STRINGS ${g} class_lines REGEX "^[ \t]*class[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*(:[^{]*)?{")
    foreach(line ${class_lines})
      string(REGEX REPLACE "^[ \t]*class[ \t]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" cls "${line}")
      list(APPEND classes ${cls})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES classes)
  set(class_headers)
  set(parser_sources)
  foreach(g ${grammar_sources})
    get_filename_component(name ${g} NAME)
    list(APPEND parser_sources ${name})
  endforeach()
  foreach(cls ${classes})
    list(APPEND generated ${out}/${cls}.cpp)
    list(APPEND class_headers ${cls}.h)
    list(APPEND parser_sources ${cls}.cpp)
  endforeach()
  string(REPLACE ";" "," class_headers "${class_headers}")
  string(REPLACE ";" "," parser_sources "${parser_sources}")
  set(namespace_script ${PROJECT_SOURCE_DIR}/cmake/KvPcctsNamespace.cmake)
  set(dlg_file ${out}/${target}.dlg)
  add_custom_command(
    OUTPUT ${generated} ${out}/${ARG_TOKENS_HEADER} ${dlg_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    # -gd: every rule's entry calls zzTRACEIN, which the parser base makes its nesting check.
    COMMAND ${KV_ANTLR} -CC -gd -gh -fh ${target}_stdpccts.h -ft ${ARG_TOKENS_HEADER}
            -fl ${target}.dlg -o ${out} ${ARG_ANTLR_FLAGS} ${grammar_names}
    # antlr writes no source for a grammar file without rules (one of tokens only).
    COMMAND ${CMAKE_COMMAND} -E touch ${grammar_sources}
    COMMAND ${CMAKE_COMMAND} -DDIR=${out} -DNAMESPACE=${ARG_NAMESPACE} -DTOKENS=${ARG_TOKENS_HEADER}
            -DHEADERS=${class_headers} -DSOURCES=${parser_sources} -P ${namespace_script}
    DEPENDS ${grammars} ${namespace_script}
    WORKING_DIRECTORY ${grammar_dir}
    COMMENT "antlr ${ARG_GRAMMARS}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}/${ARG_LEXER}.cpp ${out}/${ARG_LEXER}.h
    COMMAND ${KV_DLG} -CC -cl ${ARG_LEXER} ${ARG_DLG_FLAGS} -o ${out} ${dlg_file}
    COMMAND ${CMAKE_COMMAND} -DDIR=${out} -DNAMESPACE=${ARG_NAMESPACE} -DHEADERS=${ARG_LEXER}.h
            -DSOURCES=${ARG_LEXER}.cpp -P ${namespace_script}
    DEPENDS ${dlg_file} ${namespace_script}
    COMMENT "dlg ${target}.dlg"
    VERBATIM)
  list(APPEND generated ${out}/${ARG_LEXER}.cpp)
  target_sources(${target} PRIVATE ${generated})
  # Generated parsers and lexers each define the same support macros: never in a unity batch.
  set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "${KV_PCCTS_CXX_FLAGS}"
                                                      SKIP_UNITY_BUILD_INCLUSION ON)
  set_source_files_properties(${out}/${ARG_LEXER}.cpp PROPERTIES
                              COMPILE_OPTIONS "${KV_PCCTS_CXX_FLAGS};${KV_PCCTS_LEXER_FLAGS}")
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC kvpccts)
endfunction()
