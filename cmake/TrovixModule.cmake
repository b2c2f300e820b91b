# trovix_module(<target> DEPS <targets...> [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>]
#               [EXCLUDE <regex>])
#
# One library target per module folder. Sources are the folder's *.cpp and
# those of its sub-folders (internal/ and the like), except sub-folders with a
# CMakeLists.txt of their own (modules of their own, such as the view models
# beside an engine) and files matching EXCLUDE (which a program of the folder
# builds itself). Public headers sit at the folder root and are included as
# "<Folder>/<Header>.hpp" from the repository root. Tests are tests/*.cpp,
# built into one GoogleTest executable named <Target>Tests and registered
# with CTest test by test.
function(trovix_module target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  file(GLOB own_modules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own_module IN LISTS own_modules)
    get_filename_component(own_module_dir ${own_module} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${own_module_dir}/")
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A module of headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    add_executable(${target}Tests ${test_sources})
    set_target_properties(${target}Tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target}Tests PRIVATE ${target} ${ARG_TEST_DEPS} test_support test_main GTest::gmock)
    gtest_discover_tests(${target}Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${TROVIX_TEST_TIMEOUT})
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_SOURCE_DIR}/cmake/TestCosts.cmake)
  endif()
endfunction()
