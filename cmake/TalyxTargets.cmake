# Helpers that give every library and test binary the same layout and flags.

add_library(talyx-warnings INTERFACE)
target_compile_options(talyx-warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                -Wno-sign-conversion)

# talyx_library(<name> SOURCES <src...> DEPENDS <targets...> [PRIVATE_DEPENDS <targets...>])
# A static library with public headers under include/talyx/<lib>/.
function(talyx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE talyx-warnings ${ARG_PRIVATE_DEPENDS})
endfunction()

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
  target_compile_definitions(${target}
    PRIVATE TALYX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()
