# Helpers that give every library and test binary the same layout and flags.

add_library(talyx-warnings INTERFACE)
target_compile_options(talyx-warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                -Wno-sign-conversion)
option(TALYX_WARNINGS_AS_ERRORS "Fail the build on any compiler warning" OFF)
if(TALYX_WARNINGS_AS_ERRORS)
  target_compile_options(talyx-warnings INTERFACE -Werror)
endif()

# Every file of a library or test binary parses the same heavy headers (Asio above all): they
# are compiled once for all the targets that share the same headers, options and definitions
# (clang refuses a precompiled header built with other ones). ccache keeps these only with the
# pch_defines and time_macros sloppiness (set in CMakeLists.txt) and without the timestamp clang
# writes into them.
option(TALYX_PRECOMPILED_HEADERS "Precompile the heavy headers once per kind of target" ON)
function(talyx_precompile_headers target)
  if(TALYX_PRECOMPILED_HEADERS)
    set_property(TARGET ${target} PROPERTY TALYX_PRECOMPILED ${PROJECT_SOURCE_DIR}/cmake/talyx_pch.hpp
                                                              ${ARGN})
    set_property(GLOBAL APPEND PROPERTY TALYX_PRECOMPILED_TARGETS ${target})
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# Called once every target has its options (the fuzz targets add theirs to the libraries): the
# first target of each kind builds the precompiled header, the others reuse it.
function(talyx_share_precompiled_headers)
  get_property(targets GLOBAL PROPERTY TALYX_PRECOMPILED_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(headers ${target} TALYX_PRECOMPILED)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    string(MD5 kind "${headers}|${options}|${definitions}")
    if(DEFINED builder_${kind})
      target_precompile_headers(${target} REUSE_FROM ${builder_${kind}})
    else()
      target_precompile_headers(${target} PRIVATE ${headers})
      set(builder_${kind} ${target})
    endif()
  endforeach()
endfunction()

# The libraries compile their files in batches too when TALYX_UNITY_LIBRARIES is on (the test
# preset): each file is small next to the headers it parses and the inline code it emits again.
# Their file-local names must then differ across files.
option(TALYX_UNITY_LIBRARIES "Compile the files of the libraries marked UNITY in batches" OFF)
# Batches of 32 cost about half the processor time of batches of 8 and still rebuild the largest
# libraries in a few parts after a change.
set(TALYX_UNITY_LIBRARIES_BATCH 32 CACHE STRING "Library files per batch")
function(talyx_unity_library target)
  if(TALYX_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${TALYX_UNITY_LIBRARIES_BATCH})
  endif()
endfunction()

# talyx_library(<name> [UNITY] SOURCES <src...> DEPENDS <targets...>
#               [PRIVATE_DEPENDS <targets...>])
# A static library with public headers under include/talyx/<lib>/.
function(talyx_library name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE talyx-warnings ${ARG_PRIVATE_DEPENDS})
  talyx_precompile_headers(${name})
  if(ARG_UNITY)
    talyx_unity_library(${name})
  endif()
endfunction()

# Test files repeat the same heavy template instantiations (coroutines, GoogleTest): compiled
# together they cost a third of the processor time, and all the files of a binary in one batch a
# third less again than batches of 16. File-local helpers of test files must therefore have names
# of their own across the whole binary.
option(TALYX_UNITY_TESTS "Compile the test files of a binary in batches" OFF)
set(TALYX_UNITY_TESTS_BATCH 0 CACHE STRING "Test files per batch (0: all of a binary's files)")

# talyx_tests(<library> SOURCES <test sources...> [DEPENDS <extra targets...>])
# One GoogleTest binary per library; tests read their data from tests/data.
function(talyx_tests library)
  if(NOT TALYX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  set(target ${library}-tests)
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                               ${PROJECT_SOURCE_DIR}/testing/include)
  target_link_libraries(${target} PRIVATE ${library} ${ARG_DEPENDS} talyx-warnings
                                          GTest::gtest GTest::gmock GTest::gtest_main
                                          nlohmann_json::nlohmann_json)
  # A generated header rather than a definition names the data folder, so that the test binaries
  # share one precompiled header.
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}-include)
  file(CONFIGURE OUTPUT ${generated}/talyx/testing/data_dir.hpp
       CONTENT "#pragma once\n#define TALYX_TEST_DATA_DIR \"${CMAKE_CURRENT_SOURCE_DIR}/tests/data\"\n")
  target_include_directories(${target} PRIVATE ${generated})
  # Test code runs once per build: optimising it costs more compile time than it saves.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  talyx_precompile_headers(${target} <gtest/gtest.h> <gmock/gmock.h>)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${TALYX_UNITY_TESTS}
                                             UNITY_BUILD_BATCH_SIZE ${TALYX_UNITY_TESTS_BATCH})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()
