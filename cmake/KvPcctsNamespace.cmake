# Puts the code antlr or dlg generated for one grammar into the grammar's own namespace,
# so that several grammars can be linked into one program (cmake -P script, run by
# kv_pccts_grammar right after the generator):
#   -DDIR=<folder of the generated files> -DNAMESPACE=<a::b>
#   -DTOKENS=<token header>                  the token list becomes constants in NAMESPACE
#   -DHEADERS=<a.h,b.h>                      each holds the class named like the file
#   -DSOURCES=<a.cpp,b.cpp>                  definitions after the last #include
# antlr writes the tokens as one global `enum ANTLRTokenType`, which every grammar would
# define again. Here the runtime's type comes from kvpccts/tokentype.h, shared by all
# grammars, and each token number is a constant of that type inside NAMESPACE.

cmake_minimum_required(VERSION 3.25)

set(note "/* Put into namespace ${NAMESPACE} by cmake/KvPcctsNamespace.cmake. */\n")

function(kv_rewrite_tokens path)
  file(READ ${path} text)
  string(FIND "${text}" "enum ANTLRTokenType {" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "${path}: no token list")
  endif()
  string(SUBSTRING "${text}" 0 ${begin} head)
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(FIND "${rest}" "};" end)
  string(SUBSTRING "${rest}" 0 ${end} list)
  math(EXPR after "${end} + 2")
  string(SUBSTRING "${rest}" ${after} -1 tail)
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*=[0-9]+" pairs "${list}")
  set(constants "")
  foreach(pair ${pairs})
    string(REGEX REPLACE "=.*" "" name "${pair}")
    string(REGEX REPLACE ".*=" "" number "${pair}")
    string(APPEND constants "inline constexpr ANTLRTokenType ${name} = static_cast<ANTLRTokenType>(${number});\n")
  endforeach()
  file(WRITE ${path} "${note}${head}#include \"kvpccts/tokentype.h\"\nnamespace ${NAMESPACE} {\n"
                     "${constants}}  // namespace ${NAMESPACE}\n${tail}")
endfunction()

function(kv_wrap_class path)
  get_filename_component(class ${path} NAME_WE)
  file(READ ${path} text)
  string(FIND "${text}" "\nclass ${class} " begin)
  string(FIND "${text}" "#endif" end REVERSE)
  if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "${path}: no class ${class}")
  endif()
  math(EXPR begin "${begin} + 1")
  string(SUBSTRING "${text}" 0 ${begin} head)
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${text}" ${begin} ${length} body)
  string(SUBSTRING "${text}" ${end} -1 tail)
  file(WRITE ${path} "${note}${head}namespace ${NAMESPACE} {\n${body}}  // namespace ${NAMESPACE}\n${tail}")
endfunction()

# The definitions follow the generated file's includes; only the scanner's template, which
# dlg includes at the end, belongs inside the namespace.
function(kv_wrap_source path)
  file(READ ${path} text)
  set(rest "${text}")
  set(offset 0)
  set(split -1)
  while(TRUE)
    string(FIND "${rest}" "\n#include " at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR at_line "${at} + 1")
    string(SUBSTRING "${rest}" ${at_line} -1 rest)
    string(FIND "${rest}" "\n" line_end)
    string(SUBSTRING "${rest}" 0 ${line_end} line)
    math(EXPR offset "${offset} + ${at_line}")
    if(NOT line MATCHES "^#include \"DLexer.h\"")
      math(EXPR split "${offset} + ${line_end} + 1")
    endif()
  endwhile()
  if(split EQUAL -1)
    # antlr leaves a grammar file of tokens only without code: nothing to wrap.
    string(STRIP "${text}" stripped)
    if(NOT stripped STREQUAL "")
      message(FATAL_ERROR "${path}: no includes")
    endif()
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${split} head)
  string(SUBSTRING "${text}" ${split} -1 tail)
  file(WRITE ${path} "${note}${head}namespace ${NAMESPACE} {\n${tail}\n}  // namespace ${NAMESPACE}\n")
endfunction()

if(TOKENS)
  kv_rewrite_tokens(${DIR}/${TOKENS})
endif()
string(REPLACE "," ";" headers "${HEADERS}")
foreach(file ${headers})
  kv_wrap_class(${DIR}/${file})
endforeach()
string(REPLACE "," ";" sources "${SOURCES}")
foreach(file ${sources})
  kv_wrap_source(${DIR}/${file})
endforeach()
