# Writes the bytes of a binary file as a C++ header:
#   cmake -DINPUT=file.bin -DOUTPUT=file.h -DNAME=kBytes -P bytes-header.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
set(body "")
set(line "")
set(count 0)
math(EXPR last "${digits} - 2")
foreach(i RANGE 0 ${last} 2)
  string(SUBSTRING "${hex}" ${i} 2 byte)
  string(APPEND line "0x${byte},")
  math(EXPR count "${count} + 1")
  if(count EQUAL 16)
    string(APPEND body "    ${line}\n")
    set(line "")
    set(count 0)
  endif()
endforeach()
if(NOT line STREQUAL "")
  string(APPEND body "    ${line}\n")
endif()
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${source}; do not edit.
#pragma once

#include <cstdint>

namespace blockfit {

inline constexpr uint8_t ${NAME}[] = {
${body}};

} // namespace blockfit
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
