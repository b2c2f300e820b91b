# The desktop entry of a Trovix program: Trovix/app/resources/trovix.desktop.in
# with @EXEC@ replaced by the program's path as the Exec key must hold it.
# Used by the install rules (CMakeLists.txt) and, as a script, by scripts/run:
#
#   cmake -DPROGRAM=<path> -DTEMPLATE=<trovix.desktop.in> -DOUTPUT=<file> -P DesktopEntry.cmake

# Exec= takes a plain path as it stands (simple launchers such as xdg-open's
# own fallback read no quotes); any other path is quoted, with ", `, $ and \
# escaped for the quoting rule and then once more for the string rule, and %
# doubled.
function(trovix_desktop_exec program out_var)
  if(program MATCHES "^[A-Za-z0-9/._+-]+$")
    set(${out_var} "${program}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\\" "\\\\\\\\" value "${program}")
  string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" value "${value}")
  string(REPLACE "%" "%%" value "${value}")
  set(${out_var} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(trovix_write_desktop_entry template program output)
  trovix_desktop_exec("${program}" exec)
  file(READ "${template}" entry)
  string(REPLACE "@EXEC@" "${exec}" entry "${entry}")
  file(WRITE "${output}" "${entry}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(variable PROGRAM TEMPLATE OUTPUT)
    if(NOT DEFINED ${variable})
      message(FATAL_ERROR "DesktopEntry.cmake needs -D${variable}=...")
    endif()
  endforeach()
  trovix_write_desktop_entry("${TEMPLATE}" "${PROGRAM}" "${OUTPUT}")
endif()
