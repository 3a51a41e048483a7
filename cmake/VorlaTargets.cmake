# Helpers shared by every module's CMakeLists.txt.

# The layers, lowest first: foundation/ (error, json, log), platform/, src/. A layer sees its own
# headers and those below it, never those above:
#   foundation  "json/json.hpp"               include root foundation/
#   platform    "platform/runtime/runtime.hpp" include root the project folder
#   src         "core/...", "services/...", "app/..."  include root src/, or a view of some of it (SEES)
# vorla_library(NAME <target> LAYER foundation|platform|src [SEES <folder>...] SOURCES ... [DEPS ...])
# SEES (src layer only): instead of the whole of src/, the library's include root is a view that
# holds only these folders of src/ ("core", "models", "services/http", ...), so an include of any
# other folder fails to compile. Libraries linked to it add their own views.
function(vorla_library)
  cmake_parse_arguments(A "" "NAME;LAYER" "SOURCES;DEPS;SEES" ${ARGN})
  if(NOT A_LAYER)
    set(A_LAYER src)
  endif()
  if(VORLA_SHARED_LIBS)
    add_library(${A_NAME} SHARED ${A_SOURCES})
    # A library must name every library it uses (DEPS): the link fails here, not at load time.
    target_link_options(${A_NAME} PRIVATE -Wl,--no-undefined -Wl,--compress-debug-sections=zlib)
  else()
    add_library(${A_NAME} STATIC ${A_SOURCES})
  endif()
  if(A_LAYER STREQUAL "foundation")
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/foundation)
  elseif(A_LAYER STREQUAL "platform")
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/foundation ${PROJECT_SOURCE_DIR})
  elseif(A_LAYER STREQUAL "src" AND A_SEES)
    set(view ${CMAKE_BINARY_DIR}/include-views/${A_NAME})
    file(REMOVE_RECURSE ${view})
    foreach(folder IN LISTS A_SEES)
      if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder})
        message(FATAL_ERROR "vorla_library(${A_NAME}): no folder src/${folder}")
      endif()
      get_filename_component(parent ${view}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
    endforeach()
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/foundation ${view} ${PROJECT_SOURCE_DIR})
  elseif(A_LAYER STREQUAL "src")
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/foundation ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  else()
    message(FATAL_ERROR "vorla_library(${A_NAME}): unknown layer ${A_LAYER}")
  endif()
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
endfunction()

# vorla_test_code(<target>): code that only tests run. The sanitizer builds compile it without
# UBSan's checks, which roughly double the compile time of the Beast-heavy fixtures; the code
# under test keeps them.
function(vorla_test_code target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# vorla_test(NAME <exe> LABEL unit|integration|gui|lsp SOURCES ... [DEPS ...] [TIMEOUT s] [TSAN])
# One GoogleTest executable; every test case is registered with CTest under the label.
# TSAN marks the concurrency tests: the ThreadSanitizer build (VORLA_TSAN) builds only those.
function(vorla_test)
  # DESKTOP: a program on the desktop whatever its label (it runs the real shell).
  cmake_parse_arguments(A "TSAN;DESKTOP" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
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
  # vorla_tests builds every test program and what it runs, and nothing else.
  if(NOT TARGET vorla_tests)
    add_custom_target(vorla_tests)
  endif()
  add_dependencies(vorla_tests ${A_NAME})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/foundation ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  vorla_test_code(${A_NAME})
  # Compressed debug sections keep the build folder small enough for a machine with little disk.
  target_link_options(${A_NAME} PRIVATE -Wl,--compress-debug-sections=zlib)
  # With the code under test linked in (static libraries), some fifty sanitized copies of it
  # without position-independent relocations halve the folder again. Not beside shared
  # libraries: a non-PIE program copies their globals into its own data, away from the redzones
  # AddressSanitizer placed around them.
  if(NOT VORLA_TSAN AND NOT VORLA_SHARED_LIBS)
    target_link_options(${A_NAME} PRIVATE -no-pie)
  endif()
  if(A_LABEL STREQUAL "gui" OR A_DESKTOP)
    # Desktop programs: leaks the desktop libraries keep for themselves must not fail them, ours must.
    set_property(TARGET ${A_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/leak-filter.sh)
  endif()
  # A program on the desktop (WebKit's processes) or beside language servers starts first: the
  # desktop tests take turns (RESOURCE_LOCK vorla-desktop) and are the longest chain of the run.
  # Not PROCESSORS 2: CTest then holds such a test back until two slots are free at once, which
  # the short tests never leave, and the chain runs last.
  set(load_properties "")
  if(A_LABEL STREQUAL "gui" OR A_LABEL STREQUAL "lsp" OR A_DESKTOP)
    set(load_properties COST 1000)
  endif()
  gtest_discover_tests(${A_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} ${load_properties})
endfunction()
