# Warnings are errors in our own code; third-party headers come in as system includes.
function(zuvo_strict target)
  # -Wrestrict misfires on std::string concatenation at -O3 in GCC 12 (GCC bug 105329).
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# One GoogleTest executable registered with CTest. Each test case runs in a process of its own,
# so suites that own process-wide singletons (the engine) stay isolated.
# Usage: zuvo_gtest(name SOURCES a.cpp b.cpp LIBS lib... [WRAPPER cmd...] [LABELS l...])
function(zuvo_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;WRAPPER;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  zuvo_strict(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ZUVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
