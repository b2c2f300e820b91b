# trovix_help_text(<target> <text file> <header> <namespace>)
#
# Compiles a program's --help text in from <text file>, which is also the
# source of its manual page (packaging/ManPage.cpp), so the two never differ.
# Writes <header> (a path below the build folder's generated/, included as it
# reads from there) declaring
#
#   inline constexpr std::string_view <namespace>::helpText
#
# and adds generated/ to <target>'s include path. The header is written at
# configure time; an edit of the text configures again. The program is listed
# in the global property TROVIX_HELP_PROGRAMS and its text in its target
# property TROVIX_HELP_TEXT, from which packaging/ makes its manual page.
function(trovix_help_text target text_file header namespace)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${text_file})
  file(READ ${text_file} text)
  if(text MATCHES "\\)help\"")
    message(FATAL_ERROR "${text_file} holds the raw string's end )help\"")
  endif()
  file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${text_file})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/${header} @ONLY CONTENT
"#pragma once
// The --help text, made by CMake from ${shown}; edit that file.
#include <string_view>

namespace ${namespace} {
inline constexpr std::string_view helpText = R\"help(@text@)help\";
} // namespace ${namespace}
")
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  set_property(TARGET ${target} PROPERTY TROVIX_HELP_TEXT ${text_file})
  set_property(GLOBAL APPEND PROPERTY TROVIX_HELP_PROGRAMS ${target})
endfunction()
