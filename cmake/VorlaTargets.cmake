# Helpers shared by every module's CMakeLists.txt.

# vorla_library(NAME <target> SOURCES ... [DEPS ...])
# A static library whose headers are included from the project root ("json/json.hpp" lives in src/).
function(vorla_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
endfunction()

# vorla_test(NAME <exe> LABEL unit|integration|gui|lsp SOURCES ... [DEPS ...] [TIMEOUT s] [TSAN])
# One GoogleTest executable; every test case is registered with CTest under the label.
# TSAN marks the concurrency tests: the ThreadSanitizer build (VORLA_TSAN) builds only those.
function(vorla_test)
  cmake_parse_arguments(A "TSAN" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT VORLA_BUILD_TESTS)
    return()
  endif()
  if(VORLA_TSAN AND NOT A_TSAN)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${A_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
endfunction()
