# qv_write_if_changed(<file> <text>): writes the text only when it differs from the file's, so that
# an unchanged input compiles nothing again.
function(qv_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" previous)
    if(previous STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
