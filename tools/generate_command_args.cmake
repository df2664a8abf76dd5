# Turns the command manifest (resources/commands.json) into one C++ header per area,
# <OUTPUT_DIR>/command_args/<area>.h: for each command of the area a descriptor `cmd::<name>`
# with its name, answer mode and argument specs, read from each argument's kind.
# Usage: cmake -DINPUT=<commands.json> -DOUTPUT_DIR=<dir> -DAREAS=<a,b,...> -P generate_command_args.cmake
# AREAS is the list of areas the build expects; one that differs from the manifest's stops it.

cmake_minimum_required(VERSION 3.25)

if(NOT INPUT OR NOT OUTPUT_DIR)
  message(FATAL_ERROR "generate_command_args: INPUT and OUTPUT_DIR are required")
endif()

function(qv_fail text)
  message(FATAL_ERROR "generate_command_args: ${text}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/command_manifest.cmake)

qv_read_manifest(generate_command_args "${INPUT}")

# The records: name -> reader and the header declaring it.
string(JSON record_count ERROR_VARIABLE fault LENGTH "${manifest}" records)
if(fault)
  set(record_count 0)
endif()
set(record_names "")
if(record_count GREATER 0)
  math(EXPR last "${record_count} - 1")
  foreach(i RANGE ${last})
    string(JSON rname GET "${manifest}" records ${i} name)
    string(JSON reader GET "${manifest}" records ${i} reader)
    string(JSON header GET "${manifest}" records ${i} header)
    if(NOT rname MATCHES "^[A-Z][A-Za-z0-9]*$" OR NOT reader MATCHES "^[a-z][a-z0-9_]*$"
       OR NOT header MATCHES "^[a-z_]+/[a-z0-9_]+\\.h$")
      qv_fail("the record `${rname}` needs a type name, a reader function and a header")
    endif()
    if(rname IN_LIST record_names)
      qv_fail("the record `${rname}` is listed twice")
    endif()
    list(APPEND record_names "${rname}")
    set(reader_of_${rname} "${reader}")
    set(header_of_${rname} "${header}")
  endforeach()
endif()

# The C++ spec of one argument kind, in `out`; the headers its records need join `out_headers`.
function(qv_spec_of command key kind out out_headers)
  set(prefix "")
  set(suffix "")
  set(headers "")
  set(rest "${kind}")
  while(TRUE)
    if(rest MATCHES "^optional (.+)$")
      string(APPEND prefix "optional(")
      string(PREPEND suffix ")")
      set(rest "${CMAKE_MATCH_1}")
    elseif(rest MATCHES "^list of (.+)$")
      string(APPEND prefix "list_of(\"${key}\", ")
      string(PREPEND suffix ")")
      set(rest "${CMAKE_MATCH_1}")
    else()
      break()
    endif()
  endwhile()
  if(rest STREQUAL "text")
    set(spec "text(\"${key}\")")
  elseif(rest STREQUAL "secret text")
    set(spec "secret_text(\"${key}\")")
  elseif(rest STREQUAL "boolean")
    set(spec "boolean(\"${key}\")")
  elseif(rest STREQUAL "integer")
    set(spec "integer(\"${key}\")")
  elseif(rest MATCHES "^integer (-?[0-9]+)\\.\\.(-?[0-9]+)$")
    set(spec "integer(\"${key}\", ${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})")
  elseif(rest STREQUAL "unsigned")
    set(spec "U64Arg{\"${key}\"}")
  elseif(rest STREQUAL "text pair")
    set(spec "TextPairArg{\"${key}\"}")
  elseif(rest STREQUAL "text list")
    set(spec "text_list(\"${key}\")")
  elseif(rest STREQUAL "json")
    set(spec "json_value(\"${key}\")")
  elseif(rest STREQUAL "any json")
    set(spec "AnyJsonArg{\"${key}\"}")
  elseif(rest MATCHES "^one of ([a-z0-9_ -]+)$")
    string(REPLACE " " "\", \"" values "${CMAKE_MATCH_1}")
    set(spec "one_of(\"${key}\", {\"${values}\"})")
  elseif(rest MATCHES "^(record|value) ([A-Za-z0-9]+)$")
    set(form "${CMAKE_MATCH_1}")
    set(rname "${CMAKE_MATCH_2}")
    if(NOT rname IN_LIST record_names)
      qv_fail("`${command}` reads `${key}` as the record `${rname}`, which the records do not list")
    endif()
    set(factory "${form}")
    if(form STREQUAL "value")
      set(factory "value_record")
    endif()
    set(spec "${factory}<${rname}>(\"${key}\", ${reader_of_${rname}})")
    list(APPEND headers "${header_of_${rname}}")
  else()
    qv_fail("`${command}` gives `${key}` the unknown kind `${kind}`")
  endif()
  set(${out} "${prefix}${spec}${suffix}" PARENT_SCOPE)
  set(${out_headers} "${headers}" PARENT_SCOPE)
endfunction()

set(areas "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  qv_command_row(generate_command_args "${manifest}" ${i})
  set(name "${command_name}")
  set(area "${command_area}")
  if(NOT area IN_LIST areas)
    list(APPEND areas "${area}")
    set(body_${area} "")
    set(headers_${area} "")
  endif()

  set(specs "")
  set(keys "")
  string(JSON arg_count LENGTH "${manifest}" commands ${i} args)
  if(arg_count GREATER 0)
    math(EXPR arg_last "${arg_count} - 1")
    foreach(j RANGE ${arg_last})
      string(JSON arg_length LENGTH "${manifest}" commands ${i} args ${j})
      if(NOT arg_length EQUAL 3)
        qv_fail("`${name}`: each argument is [name, page type, kind]")
      endif()
      string(JSON key GET "${manifest}" commands ${i} args ${j} 0)
      string(JSON kind GET "${manifest}" commands ${i} args ${j} 2)
      if(key MATCHES "^(.+)\\?$")
        set(key "${CMAKE_MATCH_1}")
        if(NOT kind MATCHES "^optional ")
          qv_fail("`${name}` may leave out `${key}`, whose kind `${kind}` is not optional")
        endif()
      endif()
      if(NOT key MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
        qv_fail("`${name}` has the malformed argument `${key}`")
      endif()
      if(key IN_LIST keys)
        qv_fail("`${name}` lists the argument `${key}` twice")
      endif()
      list(APPEND keys "${key}")
      qv_spec_of("${name}" "${key}" "${kind}" spec spec_headers)
      list(APPEND headers_${area} ${spec_headers})
      if(specs STREQUAL "")
        set(specs "${spec}")
      else()
        string(APPEND specs ", ${spec}")
      endif()
    endforeach()
  endif()
  if(specs STREQUAL "")
    set(args "std::tuple<>{}")
  else()
    set(args "std::tuple{${specs}}")
  endif()
  string(APPEND body_${area} "
inline constexpr struct ${name}_command {
  static constexpr std::string_view name = \"${name}\";
  static constexpr AnswerMode mode = ${command_mode};
  static const auto& args() {
    static const auto specs = ${args};
    return specs;
  }
} ${name}{};
")
endforeach()

if(DEFINED AREAS)
  string(REPLACE "," ";" expected "${AREAS}")
  list(SORT expected)
  set(found ${areas})
  list(SORT found)
  if(NOT expected STREQUAL found)
    qv_fail("the areas `${found}` differ from the build's `${expected}`; configure again")
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
foreach(area IN LISTS areas)
  set(includes "#include \"commands/frame.h\"\n#include \"commands/member_reader.h\"\n")
  list(REMOVE_DUPLICATES headers_${area})
  list(SORT headers_${area})
  foreach(header IN LISTS headers_${area})
    string(APPEND includes "#include \"${header}\"\n")
  endforeach()
  qv_write_if_changed("${OUTPUT_DIR}/command_args/${area}.h"
"// Generated by tools/generate_command_args.cmake from resources/commands.json; do not edit.
// The commands of the area `${area}`: each one's name, answer mode and argument specs.
#pragma once

#include <string_view>
#include <tuple>

${includes}
namespace quorvel::cmd {
${body_${area}}
}  // namespace quorvel::cmd
")
endforeach()
