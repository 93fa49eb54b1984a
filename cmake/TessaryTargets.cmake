# Helpers that keep every target's flags, precompiled headers and test wiring in one place.

if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
endif()

set(TESSARY_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(TESSARY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TESSARY_FUZZ)
  # Libraries get coverage instrumentation; the fuzz targets add the libFuzzer main.
  # -fno-sanitize=function: clang 14 cannot emit that check's data for coroutine frames.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Qt headers every translation unit pulls in; compiled once per target.
set(TESSARY_PCH_HEADERS
  <QtCore/QByteArray> <QtCore/QString> <QtCore/QStringList> <QtCore/QList> <QtCore/QHash>
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QUuid> <QtCore/QJsonDocument> <QtCore/QJsonObject>
  <QtCore/QJsonArray> <QtCore/QJsonValue>
  <memory> <optional> <vector> <functional> <variant> <coroutine> <string_view>)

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
  target_precompile_headers(${name} PRIVATE ${TESSARY_PCH_HEADERS})
  if(TESSARY_FUZZ)
    # The fuzz tree builds only what some fuzz target links.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# tessary_test_environment(<test> [EXTRA_ENV <VAR=value...>])
# Every test runs with its own empty HOME and XDG folders, under the test harness switch.
function(tessary_test_environment test_name)
  cmake_parse_arguments(ARG "" "" "EXTRA_ENV" ${ARGN})
  set(home ${CMAKE_BINARY_DIR}/test-home/${test_name})
  file(MAKE_DIRECTORY ${home}/config ${home}/data ${home}/cache ${home}/runtime)
  set_tests_properties(${test_name} PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "TESSARY_TEST_HARNESS=1;QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/runtime;LC_ALL=C.UTF-8;ASAN_OPTIONS=detect_leaks=1:strict_init_order=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;${ARG_EXTRA_ENV}")
endfunction()

# tessary_add_tests(DEPS <targets...>)
# One test executable and one CTest entry per tst_*.cpp in the folder, named after the file,
# each run with its own empty XDG folders so nothing touches the user's data.
function(tessary_add_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source} ${ARG_EXTRA_SOURCES})
    target_link_libraries(${test_name} PRIVATE ${ARG_DEPS} Qt6::Test)
    target_compile_options(${test_name} PRIVATE ${TESSARY_WARNINGS})
    # No precompiled header: a one-file target would pay for it and never reuse it.
    add_test(NAME ${test_name} COMMAND ${test_name})
    tessary_test_environment(${test_name})
    set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}")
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

# tessary_add_fuzzers(DEPS <targets...>)
# One libFuzzer target per fuzz_*.cpp in the folder; seeds in corpus/<name>/ beside it.
function(tessary_add_fuzzers)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(fuzz_source ${fuzzers})
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    tessary_add_fuzzer(${fuzz_name} SOURCES ${fuzz_source} DEPS ${ARG_DEPS})
  endforeach()
endfunction()

# tessary_add_fuzzer(<name> SOURCES <files> DEPS <targets>)
# A libFuzzer target; CTest runs it for TESSARY_FUZZ_SECONDS over its seed corpus.
set(TESSARY_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")
function(tessary_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${TESSARY_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-artifacts/${name}- ${work} ${corpus})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1")
endfunction()
