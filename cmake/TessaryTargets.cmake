# Helpers that keep every target's flags, precompiled headers and test wiring in one place.

if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
endif()

set(TESSARY_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC gives a coroutine's frame the linkage of the types it holds and then warns about
  # frames holding types of a file's anonymous namespace once unity batches join files,
  # though nothing leaves the program.
  list(APPEND TESSARY_WARNINGS -Wno-subobject-linkage)
endif()

# Libraries are thin archives: they name their objects rather than holding a second copy (half
# a gigabyte of a sanitizer tree). Nothing outside the build tree links them.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qc --thin <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> q --thin <TARGET> <LINK_FLAGS> <OBJECTS>")

# mold links the large sanitizer test programs many times faster than ld.bfd.
find_program(TESSARY_MOLD mold)
if(TESSARY_MOLD AND NOT TESSARY_NO_MOLD)
  # Static initialisers stay together as ld.bfd keeps them; scattered, each one's page is
  # faulted in on its own before main (a millisecond of every start).
  add_link_options(-fuse-ld=mold -Wl,-z,keep-text-section-prefix)
endif()

# Each library compiles as a few unity files: the Qt and QCoro headers that dominate every
# translation unit are parsed once per batch rather than once per source.
option(TESSARY_UNITY "Compile libraries and test programs as unity batches" ON)
set(TESSARY_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
set(TESSARY_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch")

if(TESSARY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TESSARY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TESSARY_FUZZ needs clang (libFuzzer)")
  endif()
  # Every library gets libFuzzer's coverage, so the tests and the fuzz targets link the same
  # objects and one tree serves both; only the fuzz targets link the libFuzzer main.
  # -fno-sanitize=function: clang 14 cannot emit that check's data for coroutine frames.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=function)
endif()

# Qt headers every translation unit pulls in; compiled once per target.
set(TESSARY_PCH_HEADERS
  <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QList> <QtCore/QHash>
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QUuid> <QtCore/QJsonDocument> <QtCore/QJsonObject>
  <QtCore/QJsonArray> <QtCore/QJsonValue>
  <memory> <optional> <vector> <functional> <variant> <coroutine> <string_view>)

# Every library shares one precompiled header and every test program another: built per
# target they cost about 12 s of compiling and 150 MB of disk each. Both headers are built with
# exactly the macros and code generation flags of their users (the Qt module macros aside,
# which nothing in them reads). GCC uses a header only when those agree (-Winvalid-pch says
# when it does not); clang refuses one that conflicts and fails the compile.

# Test programs: every tst source gets TestRegistry.h through the precompiled header (an -include
# placed before it would stop GCC from using the header at all).
set(TESSARY_TEST_PCH_HEADERS ${TESSARY_PCH_HEADERS} <QtTest/QTest> <QtTest/QSignalSpy>
  ${PROJECT_SOURCE_DIR}/tests/Support/TestRegistry.h)

function(tessary_test_program_flags target)
  target_link_libraries(${target} PRIVATE Qt6::Test Qt6::Widgets Qt6::Network)
  target_compile_options(${target} PRIVATE ${TESSARY_WARNINGS})
  if(TESSARY_SANITIZE)
    # Optimising test code under the sanitizers doubled the build and finds nothing more: the
    # libraries under test keep the tree's optimisation level. Without line tables the test
    # code compiles an eighth faster; a report still names its functions, and a failed check
    # its file and line.
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
  if(TESSARY_FUZZ)
    # Coverage is for the code under fuzzing, the libraries; in test code it costs a fifth of
    # the compile.
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR ${CMAKE_BINARY_DIR})
  target_compile_options(${target} PRIVATE -UQT_TESTCASE_SOURCEDIR)
endfunction()

# moc without CMake's AUTOMOC. AUTOMOC runs a per-target step that hands moc every include
# folder, and moc then preprocesses all of Qt for each file: about a second per file and most of
# the build's fixed cost per target. Classes that moc reads never depend on macros from their
# includes here, so moc reads each file alone (with the compiler's predefined macros), once per
# file and only when that file changes.
#   <name>.h with Q_OBJECT, Q_GADGET or Q_NAMESPACE  -> moc_<name>.cpp, compiled with the target
#   <name>.cpp that includes "<name>.moc"             -> <name>.moc beside the target's objects
function(tessary_moc target)
  set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  set(predefs ${CMAKE_BINARY_DIR}/moc_predefs.h)
  if(NOT EXISTS ${predefs})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -dM -E -x c++ /dev/null
      OUTPUT_FILE ${predefs} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  set(moc_command Qt6::moc --include ${predefs} -DQT_NO_KEYWORDS)
  get_target_property(sources ${target} SOURCES)
  set(generated)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(name ${path} NAME_WE)
    if(path MATCHES "\\.h$")
      file(STRINGS ${path} meta REGEX "^[ \t]*Q_(OBJECT|GADGET|NAMESPACE)[ \t]*$")
      if(meta)
        set(output ${moc_dir}/moc_${name}.cpp)
        add_custom_command(OUTPUT ${output} COMMAND ${moc_command} ${path} -o ${output}
          DEPENDS ${path} ${predefs} Qt6::moc COMMENT "moc ${name}.h" VERBATIM)
        list(APPEND generated ${output})
      endif()
    elseif(path MATCHES "\\.cpp$")
      file(STRINGS ${path} includes REGEX "^#include \"[^\"]+\\.moc\"")
      if(includes)
        if(NOT includes STREQUAL "#include \"${name}.moc\"")
          message(FATAL_ERROR "${path}: only \"${name}.moc\" may be included")
        endif()
        set(output ${moc_dir}/${name}.moc)
        add_custom_command(OUTPUT ${output} COMMAND ${moc_command} ${path} -o ${output}
          DEPENDS ${path} ${predefs} Qt6::moc COMMENT "moc ${name}.cpp" VERBATIM)
        # Listed as a header so the target's compiles wait for it.
        set_source_files_properties(${output} PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(${target} PRIVATE ${output})
        target_include_directories(${target} PRIVATE ${moc_dir})
      endif()
    endif()
  endforeach()
  if(generated)
    target_sources(${target} PRIVATE ${generated})
  endif()
endfunction()

# Called once Qt is found: the two targets whose precompiled headers the others reuse.
function(tessary_add_shared_pch)
  set(source ${CMAKE_BINARY_DIR}/shared-pch/empty.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Only here so the precompiled headers have a target.\n")
  add_library(TessaryLibraryPCH OBJECT ${source})
  set_target_properties(TessaryLibraryPCH PROPERTIES AUTOMOC OFF)
  target_link_libraries(TessaryLibraryPCH PRIVATE Qt6::Core)
  target_compile_options(TessaryLibraryPCH PRIVATE ${TESSARY_WARNINGS})
  target_compile_definitions(TessaryLibraryPCH PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
  target_precompile_headers(TessaryLibraryPCH PRIVATE ${TESSARY_PCH_HEADERS})
  # Test sources use Qt's implicit string casts. Qt Test's headers depend on which Qt modules
  # a program links and on its build folder, so every test program links the same modules and
  # names one build folder (QFINDTESTDATA still finds files beside the test source).
  add_library(TessaryTestPCH OBJECT ${source})
  set_target_properties(TessaryTestPCH PROPERTIES AUTOMOC OFF)
  tessary_test_program_flags(TessaryTestPCH)
  target_compile_definitions(TessaryTestPCH PRIVATE QT_NO_KEYWORDS)
  target_precompile_headers(TessaryTestPCH PRIVATE ${TESSARY_TEST_PCH_HEADERS})
endfunction()

# tessary_add_library(<name> [DEPS <targets...>])
# One library per source folder: every .cpp and .h in the folder, its dependencies explicit.
function(tessary_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    # A folder whose first files have not landed yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${TESSARY_WARNINGS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
  target_precompile_headers(${name} REUSE_FROM TessaryLibraryPCH)
  tessary_moc(${name})
  if(TESSARY_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSARY_UNITY_BATCH})
  endif()
endfunction()

# The slowest tests start first, so that on a fresh tree (ctest learns the costs only from an
# earlier run) none of them is left running alone at the end of a parallel run.
set(TESSARY_SLOW_TESTS tst_VideoViewModel tst_ScreenReader tst_ChatView tst_ContentView tst_RuntimeScript tst_StoryContracts
    tst_MediaJobCompletion tst_Accessibility tst_StoryIllustrationDownload)

# tessary_test_environment(<test> [EXTRA_ENV <VAR=value...>])
# Every test runs with its own empty HOME and XDG folders, under the test harness switch.
function(tessary_test_environment test_name)
  cmake_parse_arguments(ARG "" "" "EXTRA_ENV" ${ARGN})
  set(home ${CMAKE_BINARY_DIR}/test-home/${test_name})
  file(MAKE_DIRECTORY ${home}/config ${home}/data ${home}/cache ${home}/runtime)
  # Qt refuses a runtime folder that others can read.
  file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set_tests_properties(${test_name} PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "TESSARY_TEST_HARNESS=1;QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/runtime;LC_ALL=C.UTF-8;ASAN_OPTIONS=detect_leaks=1:strict_init_order=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan-suppressions.txt;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;${ARG_EXTRA_ENV}")
  if(test_name IN_LIST TESSARY_SLOW_TESTS)
    set_tests_properties(${test_name} PROPERTIES COST 1000)
  endif()
endfunction()

# tessary_add_tests(DEPS <targets...>)
# Every tst_*.cpp in the folder is linked into one executable per folder (tests_<Folder>),
# each source's QTEST_MAIN turned into a registration by TestRegistry.h. Each test class
# still gets its own CTest entry, process and empty XDG folders: `<program> <TestClass>`.
# Sets <test>_COMMAND in the caller's scope (the command line that runs that test class).
function(tessary_add_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  if(NOT tests)
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  set(program tests_${folder})
  add_executable(${program} ${tests} ${ARG_EXTRA_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_DEPS} TessaryTestMain)
  tessary_test_program_flags(${program})
  tessary_moc(${program})
  # Test sources are many and small, and each would load the large shared precompiled header
  # alone; a few share one compile.
  if(TESSARY_UNITY)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSARY_TEST_UNITY_BATCH})
  endif()
  target_precompile_headers(${program} REUSE_FROM TessaryTestPCH)
  set(TESSARY_TEST_PROGRAM ${program} PARENT_SCOPE)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    file(STRINGS ${test_source} main_line REGEX "^QTEST_(GUILESS_|APPLESS_)?MAIN\\(")
    string(REGEX REPLACE "^QTEST_[A-Z_]*MAIN\\(([A-Za-z0-9_]+)\\).*" "\\1" test_class "${main_line}")
    if(NOT test_class MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${test_source}: no QTEST_MAIN(<class>) line")
    endif()
    add_test(NAME ${test_name} COMMAND ${program} ${test_class})
    tessary_test_environment(${test_name})
    set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}")
    set(${test_name}_COMMAND ${program} ${test_class} PARENT_SCOPE)
  endforeach()
endfunction()

# tessary_add_benchmarks(DEPS <targets...>)
# One Google Benchmark program per bench_*.cpp in the folder (not run by ctest).
function(tessary_add_benchmarks)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(bench_source ${benches})
    get_filename_component(bench_name ${bench_source} NAME_WE)
    add_executable(${bench_name} ${bench_source})
    target_link_libraries(${bench_name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    target_compile_options(${bench_name} PRIVATE ${TESSARY_WARNINGS})
  endforeach()
endfunction()

# tessary_add_fuzzers(DEPS <targets...> [TIMEOUT <seconds>] [MAX_LEN <bytes>])
# One libFuzzer target per fuzz_*.cpp in the folder; seeds in corpus/<name>/ beside it.
function(tessary_add_fuzzers)
  cmake_parse_arguments(ARG "" "TIMEOUT;MAX_LEN" "DEPS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(fuzz_source ${fuzzers})
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    tessary_add_fuzzer(${fuzz_name} SOURCES ${fuzz_source} DEPS ${ARG_DEPS} TIMEOUT ${ARG_TIMEOUT} MAX_LEN ${ARG_MAX_LEN})
  endforeach()
endfunction()

# tessary_add_fuzzer(<name> SOURCES <files> DEPS <targets> [TIMEOUT <seconds>] [MAX_LEN <bytes>])
# A libFuzzer target; CTest runs it for TESSARY_FUZZ_SECONDS over its seed corpus. An input
# that takes longer than TIMEOUT seconds (10 unless given) fails the run; MAX_LEN raises the
# largest input libFuzzer makes.
set(TESSARY_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")
function(tessary_add_fuzzer name)
  cmake_parse_arguments(ARG "" "TIMEOUT;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 10)
  endif()
  set(length_option)
  if(ARG_MAX_LEN)
    set(length_option -max_len=${ARG_MAX_LEN})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tessary_moc(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # A driver is compiled as test code is, with the test programs' precompiled header (without
  # it each driver parsed Qt on its own, 5 s apiece); the libraries it drives carry the coverage.
  tessary_test_program_flags(${name})
  target_precompile_headers(${name} REUSE_FROM TessaryTestPCH)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${TESSARY_FUZZ_SECONDS} -timeout=${ARG_TIMEOUT} ${length_option} -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-artifacts/${name}- ${work} ${corpus})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1")
endfunction()
