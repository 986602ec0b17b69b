# The name under which the dynamic loader knows a shared library (its
# SONAME, read with objdump), for a library the program loads when it first
# needs it; the library's own file where objdump cannot tell.
function(quarvel_soname library out)
  get_filename_component(real ${library} REALPATH)
  set(name "")
  if(CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${real} OUTPUT_VARIABLE dump ERROR_QUIET)
    string(REGEX MATCH "SONAME[ \t]+([^ \t\r\n]+)" match "${dump}")
    set(name "${CMAKE_MATCH_1}")
  endif()
  if(NOT name)
    set(name ${real})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()
