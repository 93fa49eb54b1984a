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

# Optimised code is emitted one section per function, so that the app's module can be laid out
# in the order a start runs it (src/App/Executable).
add_compile_options($<$<CONFIG:Release>:-ffunction-sections>)

# GCC splits an optimised function into a hot and a cold part, and can leave the cold part empty
# with an unwind entry of its own that covers no code. mold 1.10 and lld 14 keep such entries in
# the unwind index, where one that starts where the next function does hides that function: an
# exception thrown in it then ends the program (tests/Smoke/tst_ShippedUnwindTables checks).
# Kept whole, functions have no such parts.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-reorder-blocks-and-partition)
endif()

# Each library compiles as a few unity files: the Qt and QCoro headers that dominate every
# translation unit are parsed once per batch rather than once per source.
# Batches of sixteen: each batch pays about as much again for the headers outside the
# precompiled one and for the inline code it emits as for its own sources.
option(TESSARY_UNITY "Compile libraries and test programs as unity batches" ON)
set(TESSARY_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")
set(TESSARY_TEST_UNITY_BATCH 16 CACHE STRING "Test sources per unity batch")

if(TESSARY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Stack use after return is found only with the runtime's detect_stack_use_after_return,
    # which is off: its instrumentation would cost every compile for nothing.
    add_compile_options(-fsanitize-address-use-after-return=never)
  endif()
endif()

if(TESSARY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TESSARY_FUZZ needs clang (libFuzzer)")
  endif()
  # Every library gets libFuzzer's coverage, so the tests and the fuzz targets link the same
  # objects and one tree serves both; only the fuzz targets link the libFuzzer main.
  # -fno-sanitize=function: clang 14 cannot emit that check's data for coroutine frames.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=function)
  # The fuzz programs link libFuzzer without its main (see tessary_add_fuzzers).
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir OUTPUT_VARIABLE runtime_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(TESSARY_FUZZER_NO_MAIN ${runtime_dir}/libclang_rt.fuzzer_no_main-${CMAKE_SYSTEM_PROCESSOR}.a)
  if(NOT EXISTS ${TESSARY_FUZZER_NO_MAIN})
    message(FATAL_ERROR "TESSARY_FUZZ needs libFuzzer without its main: ${TESSARY_FUZZER_NO_MAIN}")
  endif()
  set(TESSARY_FUZZ_MAIN_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/FuzzTargetsMain.cpp.in)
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
#
# With clang each is compiled from a header whose path is the same in every checkout (named by
# its content, in the user's cache folder): ccache makes the paths of a compile command
# relative to the checkout, but not the paths a precompiled header records, and a header
# restored from another checkout's compile must still find its inputs when that checkout is
# gone. A second checkout then reuses the first one's cached compiles. GCC uses CMake's own.
set(TESSARY_PCH_FOLDER "" CACHE PATH "Where clang's precompiled headers are compiled from; the user's cache folder if empty")

# Test programs: every tst source gets TestRegistry.h after the precompiled header (GCC: inside
# it, since an -include placed before it would stop GCC from using the header at all).
# Test sources include the whole module (<QtTest>, and with it all of QtCore): outside the
# header that cost every batch a second of parsing.
set(TESSARY_TEST_PCH_HEADERS ${TESSARY_PCH_HEADERS} <QtTest/QtTest>)
set(TESSARY_TEST_REGISTRY ${PROJECT_SOURCE_DIR}/tests/Support/TestRegistry.h)

function(tessary_test_program_flags target)
  target_link_libraries(${target} PRIVATE Qt6::Test Qt6::Widgets Qt6::Network)
  target_compile_options(${target} PRIVATE ${TESSARY_WARNINGS})
  if(TESSARY_SANITIZE OR TESSARY_UNOPTIMISED_TEST_CODE)
    # Optimising test code under the sanitizers doubled the build and finds nothing more, and the
    # release tree proves the libraries and programs under test, which keep the tree's
    # optimisation level. Without line tables the test code compiles an eighth faster; a report
    # still names its functions, and a failed check its file and line.
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
  if(TESSARY_FUZZ)
    # Coverage is for the code under fuzzing, the libraries; in test code it costs a fifth of
    # the compile.
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# moc without CMake's AUTOMOC. AUTOMOC runs a per-target step that hands moc every include
# folder, and moc then preprocesses all of Qt for each file: about a second per file and most of
# the build's fixed cost per target. Classes that moc reads never depend on macros from their
# includes here, so moc reads each file alone (with the compiler's predefined macros), once per
# file and only when that file changes.
#   <name>.h with Q_OBJECT, Q_GADGET or Q_NAMESPACE  -> moc_<name>.cpp, compiled with the target
#   <name>.cpp that includes "<name>.moc"             -> <name>.moc beside the target's objects
# tessary_moc(<target> [SOURCES <files...>] [GENERATED <variable>]): the target's own sources
# unless SOURCES are given; with GENERATED the moc_*.cpp files are returned for the caller to
# compile (listed with the target only so its compiles wait for them) instead of added.
function(tessary_moc target)
  cmake_parse_arguments(ARG "" "GENERATED" "SOURCES" ${ARGN})
  set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  set(predefs ${CMAKE_BINARY_DIR}/moc_predefs.h)
  if(NOT EXISTS ${predefs})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -dM -E -x c++ /dev/null
      OUTPUT_FILE ${predefs} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  set(moc_command Qt6::moc --include ${predefs} -DQT_NO_KEYWORDS)
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    get_target_property(sources ${target} SOURCES)
  endif()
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
  if(ARG_GENERATED)
    set_source_files_properties(${generated} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${generated})
    set(${ARG_GENERATED} ${generated} PARENT_SCOPE)
  elseif(generated)
    target_sources(${target} PRIVATE ${generated})
  endif()
endfunction()

# tessary_add_sources(<target> <batch size> <files...> [ALONE <files...>])
# Adds a target's sources and their moc output. With TESSARY_UNITY the .cpp files compile as
# batches of <batch size>, each a file that includes its members by paths relative to itself:
# CMake's own batches name them by absolute path, so their text, and every cached compile of
# them, would differ from one checkout to the next. ALONE files compile on their own (one that
# is given a path of the build tree, say, so that only it differs between checkouts).
function(tessary_add_sources target batch)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  set(alone)
  foreach(source ${ARG_ALONE})
    get_filename_component(path ${source} ABSOLUTE)
    list(APPEND alone ${path})
  endforeach()
  if(NOT TESSARY_UNITY)
    target_sources(${target} PRIVATE ${sources})
    tessary_moc(${target})
    return()
  endif()
  tessary_moc(${target} SOURCES ${sources} GENERATED generated)
  set(members)
  set(others)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE)
    if(path IN_LIST alone)
      list(APPEND others ${path})
    elseif(path MATCHES "\\.cpp$")
      list(APPEND members ${path})
    else()
      list(APPEND others ${path})
    endif()
  endforeach()
  list(APPEND members ${generated})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(batches)
  set(content "")
  set(count 0)
  list(LENGTH members total)
  # Batches of even size: a last batch of one or two files would pay the headers' whole cost
  # for almost nothing.
  set(size 0)
  if(total GREATER 0)
    math(EXPR batches_wanted "(${total} + ${batch} - 1) / ${batch}")
    math(EXPR size "${total} / ${batches_wanted}")
    math(EXPR larger "${total} % ${batches_wanted}")
  endif()
  set(seen 0)
  foreach(member ${members})
    file(RELATIVE_PATH relative ${folder} ${member})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR seen "${seen} + 1")
    list(LENGTH batches index)
    set(this_size ${size})
    if(index LESS larger)
      math(EXPR this_size "${size} + 1")
    endif()
    if(count EQUAL this_size OR seen EQUAL total)
      set(batch_file ${folder}/unity_${index}.cpp)
      # Rewritten only when its text changes, so configuring again recompiles nothing.
      file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}")
      list(APPEND batches ${batch_file})
      set(content "")
      set(count 0)
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${others} ${batches})
endfunction()

# tessary_pch_header(<name> <headers...>): the path of a header that includes <headers>, in
# TESSARY_PCH_FOLDER (else the user's cache folder, else the build tree), named by its text and
# written once: never rewritten, so every tree's header keeps the size it recorded.
function(tessary_pch_header out_var name)
  set(content "")
  foreach(header ${ARGN})
    string(APPEND content "#include ${header}\n")
  endforeach()
  string(SHA256 hash "${content}")
  string(SUBSTRING ${hash} 0 20 hash)
  set(folders ${TESSARY_PCH_FOLDER})
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    list(APPEND folders $ENV{XDG_CACHE_HOME}/tessary-build)
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    list(APPEND folders $ENV{HOME}/.cache/tessary-build)
  endif()
  list(APPEND folders ${CMAKE_BINARY_DIR}/pch-headers)
  set(staged ${CMAKE_BINARY_DIR}/pch-headers/${name}-${hash}.hxx.new)
  file(WRITE ${staged} "${content}")
  foreach(folder ${folders})
    set(path ${folder}/${name}-${hash}.hxx)
    if(EXISTS ${path})
      file(READ ${path} existing)
      if(existing STREQUAL content)
        set(${out_var} ${path} PARENT_SCOPE)
        return()
      endif()
    endif()
    # A copy under a name of its own, then a rename: checkouts configuring at once each put a
    # whole file in place.
    string(RANDOM LENGTH 12 token)
    execute_process(COMMAND ${CMAKE_COMMAND} -E make_directory ${folder} RESULT_VARIABLE made ERROR_QUIET)
    if(made EQUAL 0)
      execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${staged} ${path}.${token} RESULT_VARIABLE copied ERROR_QUIET)
      if(copied EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} -E rename ${path}.${token} ${path} RESULT_VARIABLE renamed ERROR_QUIET)
        if(renamed EQUAL 0)
          set(${out_var} ${path} PARENT_SCOPE)
          return()
        endif()
      endif()
      file(REMOVE ${path}.${token})
    endif()
  endforeach()
  message(FATAL_ERROR "Cannot write the precompiled header ${name}")
endfunction()

# tessary_pch_target(<target> <header>): an object library whose one object is the precompiled
# form of <header>, compiled with the target's flags.
function(tessary_pch_target target header)
  add_library(${target} OBJECT ${header})
  set_source_files_properties(${header} PROPERTIES LANGUAGE CXX
    COMPILE_OPTIONS "-x;c++-header;-Xclang;-fno-pch-timestamp;-fpch-instantiate-templates")
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  # Ninja orders a consumer's compiles only after the targets this one needs, not after its
  # object: a stamp written once the object is built gives each consumer's objects a file to
  # wait for (see tessary_use_pch).
  set(stamp ${CMAKE_BINARY_DIR}/shared-pch/${target}.built)
  add_custom_command(OUTPUT ${stamp} COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS $<TARGET_OBJECTS:${target}> VERBATIM)
  add_custom_target(${target}Built DEPENDS ${stamp})
  set_property(GLOBAL PROPERTY ${target}_STAMP ${stamp})
endfunction()

# Called once Qt is found: the two targets whose precompiled headers the others reuse.
function(tessary_add_shared_pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    tessary_pch_header(library_header library ${TESSARY_PCH_HEADERS})
    tessary_pch_target(TessaryLibraryPCH ${library_header})
  else()
    set(source ${CMAKE_BINARY_DIR}/shared-pch/empty.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Only here so the precompiled headers have a target.\n")
    add_library(TessaryLibraryPCH OBJECT ${source})
    set_target_properties(TessaryLibraryPCH PROPERTIES AUTOMOC OFF)
    target_precompile_headers(TessaryLibraryPCH PRIVATE ${TESSARY_PCH_HEADERS})
  endif()
  target_link_libraries(TessaryLibraryPCH PRIVATE Qt6::Core)
  target_compile_options(TessaryLibraryPCH PRIVATE ${TESSARY_WARNINGS})
  target_compile_definitions(TessaryLibraryPCH PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
  # Test sources use Qt's implicit string casts. Qt Test's headers depend on which Qt modules
  # a program links and on its build folder, so every test program links the same modules and
  # names one build folder.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    tessary_pch_header(test_header test ${TESSARY_TEST_PCH_HEADERS})
    tessary_pch_target(TessaryTestPCH ${test_header})
  else()
    add_library(TessaryTestPCH OBJECT ${source})
    set_target_properties(TessaryTestPCH PROPERTIES AUTOMOC OFF)
    # By the include path, so the header's text is the same in every checkout.
    target_precompile_headers(TessaryTestPCH PRIVATE ${TESSARY_TEST_PCH_HEADERS} <TestRegistry.h>)
    target_include_directories(TessaryTestPCH PRIVATE ${PROJECT_SOURCE_DIR}/tests/Support)
  endif()
  tessary_test_program_flags(TessaryTestPCH)
  target_compile_definitions(TessaryTestPCH PRIVATE QT_NO_KEYWORDS)
endfunction()

# tessary_use_pch(<target> <pch target>): <target> compiles with that target's header first.
function(tessary_use_pch target pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Winvalid-pch "SHELL:-include-pch $<TARGET_OBJECTS:${pch}>")
    if(pch STREQUAL "TessaryTestPCH")
      target_compile_options(${target} PRIVATE "SHELL:-include ${TESSARY_TEST_REGISTRY}")
    endif()
    tessary_wait_for_pch(${target} ${pch})
  else()
    target_precompile_headers(${target} REUSE_FROM ${pch})
    if(pch STREQUAL "TessaryTestPCH")
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/Support)
    endif()
  endif()
endfunction()

# tessary_wait_for_pch(<target> <pch>): the target's sources compile only once clang's
# precompiled header is built, and again whenever it is rebuilt.
function(tessary_wait_for_pch target pch)
  add_dependencies(${target} ${pch}Built)
  get_property(stamp GLOBAL PROPERTY ${pch}_STAMP)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "\\.cpp$")
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${stamp})
    endif()
  endforeach()
endfunction()

# tessary_pch_followers(<targets...>): targets that Qt's own functions make from one of ours
# (the object libraries of qt_add_resources) copy its compile options, the precompiled header
# among them, but not its wait for that header: a cold parallel build could compile them first.
function(tessary_pch_followers)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      tessary_wait_for_pch(${target} TessaryLibraryPCH)
    endif()
  endforeach()
endfunction()

# tessary_built_paths(<target> <macro> <built target> [<macro> <built target>...])
# Each <macro> names the file of a <built target> relative to the build tree; tests read it
# through tessary::test::builtPath (TestPaths.h). A compile that names an absolute path would
# differ in every checkout, and a second checkout could not reuse the first one's cache.
function(tessary_built_paths target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs macro built)
    target_compile_definitions(${target} PRIVATE
      ${macro}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${built}>,${CMAKE_BINARY_DIR}>")
  endwhile()
endfunction()

# tessary_add_library(<name> [DEPS <targets...>] [ALONE <files...>])
# One library per source folder: every .cpp and .h in the folder, its dependencies explicit.
# ALONE: sources compiled outside the unity batches (see tessary_add_sources).
function(tessary_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    # A folder whose first files have not landed yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${TESSARY_WARNINGS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
  tessary_add_sources(${name} ${TESSARY_UNITY_BATCH} ${sources} ALONE ${ARG_ALONE})
  # After the sources: each of them waits for the header.
  tessary_use_pch(${name} TessaryLibraryPCH)
endfunction()

# The slowest tests start first, the longest of them first, so that on a fresh tree (ctest
# learns the costs only from an earlier run) none of them is left running alone at the end of a
# parallel run. Each with its seconds in the sanitizer tree's suite on two processors.
set(TESSARY_TEST_COSTS
    tst_StoryFileLimits 119 tst_AnnouncementOnTheBus 76 tst_VideoViewModel 54 tst_ScreenReader 48
    tst_StoryCoordinatorTurn 40 tst_MessageRow 36 tst_ResearchViewModel 24 tst_ImageAdapterHelpers 24
    tst_ChatView 21 tst_StoryAutomationSession 20 tst_StoryCoordinatorEdits 20 tst_StoryNarratorSnapshot 19
    tst_ChatConversationFileStore 19 tst_ContentView 19 tst_StoryAutomationRules 19 tst_PortableStoryImages 18
    tst_RuntimeScript 18 tst_ContractModules 17 tst_StoryReadPane 16 tst_ArtifactDeriver 15 tst_XAIImageAdapter 15
    tst_SetUpAndSpeechOnTheBus 14 tst_ServerSentEventDecoder 14 tst_StoryMechanicsReplay 13 tst_BridgeServer 13
    tst_OllamaCloudChat 12 tst_ChatViewModelTurn 12 tst_Accessibility 11 tst_StoryIllustrationQueue 11
    tst_ImageGenerationView 11)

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
  list(FIND TESSARY_TEST_COSTS ${test_name} at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET TESSARY_TEST_COSTS ${at} cost)
    set_tests_properties(${test_name} PROPERTIES COST ${cost})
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
  add_executable(${program})
  target_link_libraries(${program} PRIVATE ${ARG_DEPS} TessaryTestMain)
  tessary_test_program_flags(${program})
  # Test sources are many and small, and each would load the large shared precompiled header
  # alone; a few share one compile.
  tessary_add_sources(${program} ${TESSARY_TEST_UNITY_BATCH} ${tests} ${ARG_EXTRA_SOURCES})
  tessary_use_pch(${program} TessaryTestPCH)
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
# A libFuzzer target per fuzz_*.cpp in the folder, seeds in corpus/<name>/ beside it. The
# folder's targets share one program, fuzzers_<Folder>, which runs the target its first
# argument names (`fuzzers_<Folder> <name> <libFuzzer arguments>`): one link per folder rather
# than one per target, each as large as a test program. Each driver still compiles alone, its
# entry points renamed, so drivers of a folder may not share a name of external linkage.
# CTest runs each target for TESSARY_FUZZ_SECONDS over its seed corpus. An input that takes
# longer than TIMEOUT seconds (10 unless given) fails the run; MAX_LEN raises the largest
# input libFuzzer makes.
set(TESSARY_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under ctest")
function(tessary_add_fuzzers)
  cmake_parse_arguments(ARG "" "TIMEOUT;MAX_LEN" "DEPS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  if(NOT fuzzers)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 10)
  endif()
  set(length_option)
  if(ARG_MAX_LEN)
    set(length_option -max_len=${ARG_MAX_LEN})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/fuzz ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  set(program fuzzers_${folder})

  set(declarations "")
  set(entries "")
  foreach(fuzz_source ${fuzzers})
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    set_source_files_properties(${fuzz_source} PROPERTIES COMPILE_DEFINITIONS
      "LLVMFuzzerTestOneInput=tessaryFuzzRun_${fuzz_name};LLVMFuzzerInitialize=tessaryFuzzInit_${fuzz_name}")
    string(APPEND declarations
      "extern \"C\" int tessaryFuzzRun_${fuzz_name}(const uint8_t *data, size_t size);\n"
      "extern \"C\" __attribute__((weak)) int tessaryFuzzInit_${fuzz_name}(int *argc, char ***argv);\n")
    string(APPEND entries "    {\"${fuzz_name}\", tessaryFuzzRun_${fuzz_name}, tessaryFuzzInit_${fuzz_name}},\n")
  endforeach()
  set(main ${CMAKE_CURRENT_BINARY_DIR}/${program}_main.cpp)
  file(READ ${TESSARY_FUZZ_MAIN_TEMPLATE} template)
  string(CONFIGURE "${template}" content @ONLY)
  file(CONFIGURE OUTPUT ${main} CONTENT "${content}")

  # The main needs no Qt: compiled apart, without the precompiled header (two seconds a folder).
  add_library(${program}_main OBJECT ${main})
  set_target_properties(${program}_main PROPERTIES AUTOMOC OFF)
  target_compile_options(${program}_main PRIVATE ${TESSARY_WARNINGS} -O0 -g0 -fno-sanitize=fuzzer-no-link)
  add_executable(${program} ${fuzzers})
  tessary_moc(${program})
  target_link_libraries(${program} PRIVATE ${ARG_DEPS} ${program}_main)
  # libFuzzer without its main: the program's own main picks the target.
  target_link_options(${program} PRIVATE -fsanitize=fuzzer-no-link
    "LINKER:--whole-archive" ${TESSARY_FUZZER_NO_MAIN} "LINKER:--no-whole-archive")
  # A driver is compiled as test code is, with the test programs' precompiled header (without
  # it each driver parsed Qt on its own, 5 s apiece); the libraries it drives carry the coverage.
  tessary_test_program_flags(${program})
  tessary_use_pch(${program} TessaryTestPCH)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  foreach(fuzz_source ${fuzzers})
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${fuzz_name})
    set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${fuzz_name})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${fuzz_name}
      COMMAND ${program} ${fuzz_name} -max_total_time=${TESSARY_FUZZ_SECONDS} -timeout=${ARG_TIMEOUT} ${length_option}
              -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-artifacts/${fuzz_name}-
              ${work} ${corpus})
    set_tests_properties(${fuzz_name} PROPERTIES LABELS fuzz TIMEOUT 600
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1")
  endforeach()
endfunction()
