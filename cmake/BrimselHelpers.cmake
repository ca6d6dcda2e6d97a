# Every source folder of a subsystem is one static library whose sources are
# globbed, so new modules need no edit of a shared list.
function(brimsel_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c ${d}/*.qrc)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no modules yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# In the sanitizer tree, compiles a target's own code without the sanitizers'
# instrumentation: the tests' code and the widget layers, which the sanitizer
# run only links. The instrumented code it calls is checked as before, and the
# allocator still guards every block; the build of such code costs about half.
function(brimsel_uninstrumented target)
  if(NOT BRIMSEL_SANITIZE OR BRIMSEL_FUZZ)
    return()
  endif()
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
  # The code can still tell that it runs beside the sanitizers' runtime.
  target_compile_definitions(${target} PRIVATE BRIMSEL_SANITIZER_RUN)
endfunction()

# One GoogleTest executable per test folder, registered with CTest under the
# folder's label: each case on its own, or in shares (BRIMSEL_TEST_SHARDS).
function(brimsel_test_folder name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARD_WEIGHT" "LABEL;LIBS;ENV" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A subfolder with its own CMakeLists.txt is a test folder of its own.
  file(GLOB_RECURSE sub_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(l IN LISTS sub_lists)
    get_filename_component(sub ${l} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  # The sanitizer run leaves out the batch conversions, the application's image
  # I/O and the folders of widget tests alone (scripts/test.sh): they are not
  # built there at all. Those widgets read nothing from outside that the
  # library's and the parsers' tests do not already cover; the file list, which
  # reads thumbnail caches, keeps its run. BRIMSEL_SANITIZE_GUI builds them all.
  if(BRIMSEL_SANITIZE AND ARG_LABEL MATCHES "(^|;)(engine|app-io)(;|$)")
    return()
  endif()
  if(BRIMSEL_SANITIZE AND NOT BRIMSEL_SANITIZE_GUI AND ARG_LABEL STREQUAL "gui")
    return()
  endif()
  add_executable(${name} ${srcs})
  # GoogleTest's and Qt's headers are most of a test file's compile time: the
  # files of a folder are compiled together, in batches.
  if(BRIMSEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Fixtures in anonymous namespaces are fine when the files are joined.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  # The tests build their colour profiles with the whole colour library; the
  # program opens it only when a picture needs it (lib/core/colourlibrary.cpp).
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock PkgConfig::LCMS2)
  brimsel_uninstrumented(${name})
  target_compile_definitions(${name} PRIVATE
    BRIMSEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRIMSEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Test code is mostly GoogleTest macros and fixtures: optimising it costs three to
  # five times the compile time and buys nothing, since the code under test keeps
  # the build's own flags. Line tables are enough for sanitizer stack traces.
  if(NOT BRIMSEL_OPTIMISE_TESTS)
    target_compile_options(${name} PRIVATE -O0 $<$<BOOL:${BRIMSEL_SANITIZE}>:-g1>)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(BRIMSEL_TEST_SHARDS GREATER 0)
    brimsel_test_shards(${name})
    return()
  endif()
  # Several labels ("gui;filelist"), like several variables of the environment,
  # must reach set_tests_properties as one list: the discovery step expands the
  # properties three times, so each separator is escaped three deep.
  string(REPLACE ";" "\\\\\\\\\\\\$<SEMICOLON>" labels "${ARG_LABEL}")
  set(environment QT_QPA_PLATFORM=offscreen ${ARG_ENV})
  string(REPLACE ";" "\\\\\\\\\\\\$<SEMICOLON>" environment "${environment}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
               ENVIRONMENT "${environment}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# Registers a test program as BRIMSEL_TEST_SHARDS (times SHARD_WEIGHT, for the
# folders whose cases are long) CTest entries NAME.K, each running GoogleTest's
# K-th share of the cases. Called from brimsel_test_folder, whose arguments it
# reads. Cases are dealt to the shares in turn, so long and short ones mix.
macro(brimsel_test_shards name)
  if(NOT ARG_SHARD_WEIGHT)
    set(ARG_SHARD_WEIGHT 1)
  endif()
  math(EXPR shard_count "${BRIMSEL_TEST_SHARDS} * ${ARG_SHARD_WEIGHT}")
  math(EXPR shard_last "${shard_count} - 1")
  # A share runs several cases, each within the folder's time per case.
  math(EXPR shard_timeout "${ARG_TIMEOUT} * 3")
  foreach(shard RANGE ${shard_last})
    add_test(NAME ${name}.${shard} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}.${shard} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${shard_timeout}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shard_count};GTEST_SHARD_INDEX=${shard};QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
  endforeach()
endmacro()

# Registers each file of tests/crashers/FOLDER as a test that runs it once
# through the fuzz target: it must come through without a crash, a trap or a
# sanitizer report. The target is the replay main's build or the libFuzzer
# program (which runs files given as arguments), so either's closing line passes.
set(BRIMSEL_CRASHER_MEMORY_MB 512 CACHE STRING "Memory cap of each crasher replay, in MB")
function(brimsel_fuzz_crashers target folder)
  file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/crashers/${folder}/*)
  foreach(f IN LISTS found)
    get_filename_component(n ${f} NAME)
    add_test(NAME crasher.${folder}.${n} COMMAND ${target} ${f})
    set_tests_properties(crasher.${folder}.${n} PROPERTIES LABELS crashers TIMEOUT 60
      PASS_REGULAR_EXPRESSION "(: done|Executed [^\n]+ in [0-9]+ ms)\n"
      FAIL_REGULAR_EXPRESSION "ERROR: [A-Za-z]+Sanitizer|runtime error:"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=max_allocation_size_mb=${BRIMSEL_CRASHER_MEMORY_MB}:allocator_may_return_null=0:detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lib/fuzz/lsan.supp")
  endforeach()
endfunction()

# An interface target for a library taken from its static archive where Debian
# ships one (archive: its file name), else from the shared library: a short
# batch then maps no shared object for it and binds none of its symbols at
# start. SHARED names the shared form (its headers serve either way); NEEDS
# what the archive itself calls, which not every package's pkg-config file says;
# HINTS folders to look in besides the system's (the compiler's own, for its
# runtime libraries).
function(brimsel_prefer_archive target archive)
  cmake_parse_arguments(ARG "" "" "SHARED;NEEDS;HINTS" ${ARGN})
  find_library(BRIMSEL_ARCHIVE_${target} NAMES ${archive} HINTS ${ARG_HINTS})
  add_library(${target} INTERFACE)
  if(BRIMSEL_ARCHIVE_${target})
    foreach(s IN LISTS ARG_SHARED)
      if(TARGET ${s})
        get_target_property(dirs ${s} INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(options ${s} INTERFACE_COMPILE_OPTIONS)
        if(dirs)
          target_include_directories(${target} INTERFACE ${dirs})
        endif()
        if(options)
          target_compile_options(${target} INTERFACE ${options})
        endif()
      endif()
    endforeach()
    target_link_libraries(${target} INTERFACE ${BRIMSEL_ARCHIVE_${target}} ${ARG_NEEDS})
  else()
    target_link_libraries(${target} INTERFACE ${ARG_SHARED})
  endif()
endfunction()
