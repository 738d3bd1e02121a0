# Precompiled headers. Most of a file's compile time here goes to parsing
# the standard library (and GoogleTest in the tests), not to generating
# code: with those parsed once, each file takes about half as long. One set
# is built for the program's code (quorin_pch) and one for the tests
# (quorin_test_pch); the targets reuse them, which their flags allow: the
# sanitizers and warnings are set for the whole tree, and the macros the
# targets define appear in none of these headers. The console's targets
# (Qt asks for -fPIC) keep to their own. QUORIN_PCH=OFF parses every header
# in every file, as a check that each file includes what it uses.
option(QUORIN_PCH "Precompile the standard headers" ON)

set(QUORIN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <sstream> <stdexcept> <string> <string_view>
  <thread> <unordered_map> <utility> <vector>)

if(QUORIN_PCH)
  set(empty ${CMAKE_BINARY_DIR}/pch/Empty.cpp)
  file(WRITE ${empty} "// The donor of the precompiled headers; compiles to nothing.\n")
  add_library(quorin_pch STATIC ${empty})
  target_precompile_headers(quorin_pch PRIVATE ${QUORIN_PCH_HEADERS})
endif()

# quorin_precompiled(<target>...): the targets reuse the program's set.
function(quorin_precompiled)
  if(QUORIN_PCH)
    foreach(target ${ARGN})
      target_precompile_headers(${target} REUSE_FROM quorin_pch)
    endforeach()
  endif()
endfunction()

# quorin_test_precompiled(<target>...): the targets reuse the tests' set
# (made on first use: GoogleTest is found by then).
function(quorin_test_precompiled)
  if(NOT QUORIN_PCH)
    return()
  endif()
  if(NOT TARGET quorin_test_pch)
    add_library(quorin_test_pch STATIC ${CMAKE_BINARY_DIR}/pch/Empty.cpp)
    target_link_libraries(quorin_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(quorin_test_pch PRIVATE ${QUORIN_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  foreach(target ${ARGN})
    target_precompile_headers(${target} REUSE_FROM quorin_test_pch)
  endforeach()
endfunction()
