# trovix_changelog_releases(<changelog> <releases var> <date var>)
#
# Reads a changelog in Debian's format (newest entry first):
#
#   trovix (<version>-<revision>) <distribution>; urgency=<urgency>
#   (blank line, the changes, blank line)
#    -- <name> <<address>>  <weekday>, <day> <Mon> <year> <hh:mm:ss> <zone>
#
# and sets <releases var> to the AppStream <release/> lines, one per version
# without its revision, newest first, each dated by the oldest entry of that
# version (later revisions are packages of the same release), and <date var>
# to the newest entry's date (YYYY-MM-DD).
function(trovix_changelog_releases changelog releases_var date_var)
  file(READ ${changelog} text)
  # Whole lines are matched, never split into a list: the heading line holds
  # a ";", a list's separator.
  string(REGEX MATCHALL "(^|\n)trovix \\([^)\n]+\\)" headings "${text}")
  string(REGEX MATCHALL "\n -- [^\n]*  [A-Z][a-z][a-z], [0-9][0-9]? [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9] " trailers
         "${text}")
  list(LENGTH headings count)
  list(LENGTH trailers trailer_count)
  if(count EQUAL 0 OR NOT count EQUAL trailer_count)
    message(FATAL_ERROR "${changelog}: each entry starts with \"trovix (<version>)\" and ends with its \" -- \" line")
  endif()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(numbers 01 02 03 04 05 06 07 08 09 10 11 12)
  set(versions "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET headings ${index} heading)
    list(GET trailers ${index} trailer)
    string(REGEX MATCH "\\(([^)]+)\\)" _ "${heading}")
    set(version "${CMAKE_MATCH_1}")
    string(REGEX MATCH ", ([0-9]+) ([A-Za-z]+) ([0-9]+) $" _ "${trailer}")
    set(day "${CMAKE_MATCH_1}")
    set(year "${CMAKE_MATCH_3}")
    list(FIND months "${CMAKE_MATCH_2}" month)
    if(month EQUAL -1)
      message(FATAL_ERROR "${changelog}: the entry of ${version} names no month: ${trailer}")
    endif()
    list(GET numbers ${month} month)
    if(day MATCHES "^[0-9]$")
      set(day "0${day}")
    endif()
    set(date "${year}-${month}-${day}")
    if(index EQUAL 0)
      set(${date_var} "${date}" PARENT_SCOPE)
    endif()
    string(REGEX REPLACE "-[^-]*$" "" upstream "${version}")
    if(NOT upstream IN_LIST versions)
      list(APPEND versions "${upstream}")
    endif()
    set(date_of_${upstream} "${date}")
  endforeach()
  set(releases "")
  foreach(upstream IN LISTS versions)
    string(APPEND releases "    <release version=\"${upstream}\" date=\"${date_of_${upstream}}\"/>\n")
  endforeach()
  set(${releases_var} "${releases}" PARENT_SCOPE)
endfunction()
