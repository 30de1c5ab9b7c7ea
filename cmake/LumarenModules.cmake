# Small helpers shared by every module's CMakeLists.txt.

# lumaren_precompile(<target> Common|Tests)
# Parses the headers most of the target's files include once, into a precompiled header. Parsing
# Qt, GoogleTest and JSON is most of a test file's compile time. With clang one header of each
# kind is made per build and every target of that kind reuses it (clang takes a header made with
# other macros and include paths, as long as none is defined differently); GCC takes a
# precompiled header only from a target with its own flags, so there each target makes its own.
# LUMAREN_PCH=OFF turns it off.
function(lumaren_precompile target set)
    if(NOT LUMAREN_PCH)
        return()
    endif()
    # Both headers hold Qt's, which every file compiled with one then refers to: the target and
    # what links it link Qt, though its own code may be free of it.
    target_link_libraries(${target} PUBLIC Qt6::Core)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${set}.hpp)
        return()
    endif()
    string(TOLOWER ${set} kind)
    set(holder lumaren_pch_${kind})
    if(NOT TARGET ${holder})
        # Each header is made as its users compile: the libraries' as position-independent
        # code, the test programs' by a program of its own (position-independent executable).
        # Written only when its text changes, so that a configure leaves its object built.
        set(source ${PROJECT_BINARY_DIR}/${holder}.cpp)
        if(set STREQUAL "Tests")
            string(CONCAT text "// Only the precompiled header of the test programs is made from this.\n"
                               "int main() { return 0; }\n")
            file(CONFIGURE OUTPUT ${source} CONTENT "${text}" @ONLY)
            add_executable(${holder} EXCLUDE_FROM_ALL ${source})
            target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock)
        else()
            file(CONFIGURE OUTPUT ${source} CONTENT
                 "// Only the precompiled header of the libraries is made from this.\n" @ONLY)
            add_library(${holder} OBJECT EXCLUDE_FROM_ALL ${source})
        endif()
        target_link_libraries(${holder} PRIVATE nlohmann_json::nlohmann_json tl::expected
                                                Qt6::Widgets Qt6::Svg)
        set_target_properties(${holder} PROPERTIES UNITY_BUILD OFF)
        if(set STREQUAL "Tests")
            lumaren_test_optimisation(${holder})
        endif()
        target_precompile_headers(${holder} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${set}.hpp)
        # Without the time stamp ccache can reuse what the header was compiled into.
        target_compile_options(${holder} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
    if(set STREQUAL "Tests")
        # Qt asks its users for -fPIC, which then wins over -fPIE; programs without Qt take it too,
        # so that every test program compiles as the shared header was made.
        target_compile_options(${target} PRIVATE -fPIC)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# lumaren_add_tests(<target> [TSAN] [VIEWS] [EACH] [END_TO_END] [SHARDS <n>] [TIMEOUT <s>]
#                   [COST <s>] [APART <test>...]
#                   SOURCES ... LIBS ...)
# One test binary per module (or per area of a large one). The shared test main gives every test
# a private HOME, XDG folders and TMPDIR of its own, so a binary passes run whole, in shards or one
# test per process, in any order.
# - By default ctest runs the binary whole: one process for all its tests, which costs far less
#   than starting the sanitized process (and Qt) once per test. SHARDS <n> splits a long binary
#   into n ctest tests (GoogleTest's sharding), so they spread over the cores.
# - EACH registers every test of the binary as its own ctest test (the end-to-end binaries: each
#   test starts real processes and takes seconds, so one process per test costs nothing and lets
#   them run side by side).
# - APART <Suite.Test>... takes those tests out of the whole run (or its shards) into a ctest test
#   each (<target>.<Suite.Test>): the tests that skip where the machine lacks something (root,
#   IPv6), whose skip then shows in ctest's summary as one, and its reason in the test's output,
#   which a whole run in brief would hide; and the few long tests of a sharded binary, which
#   would otherwise make their shards uneven. A name that matches no test fails.
# - COST <s>: about how many seconds each ctest test of the binary (whole, a shard or apart)
#   takes under AddressSanitizer. ctest starts the costliest first; it learns the costs from its
#   own runs, but a fresh clone has none, and a long test started late would end alone.
# TSAN marks binaries whose code runs on several threads: the ThreadSanitizer build
# (LUMAREN_SANITIZE=thread) registers only those; it still defines the others, outside `all`, so
# the folders' CMakeLists.txt need not know which build they are in.
#
# END_TO_END marks the binaries that drive the real programs: their tests carry the label
# "end_to_end", and the target lumaren_end_to_end_tests builds them (the release pass of
# `make test` builds and runs only those).
#
# VIEWS makes a view test binary: the view test main (offscreen Qt, Fusion, device pixel ratio 1,
# DejaVu Sans) and golden images under the calling folder's golden/. TIMEOUT gives each ctest
# test of the binary longer than the usual 300 seconds.
function(lumaren_add_tests target)
    cmake_parse_arguments(ARG "TSAN;VIEWS;EACH;END_TO_END" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS;APART"
                          ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_COST)
        set(ARG_COST 0)
    endif()
    if(NOT ARG_SHARDS)
        set(ARG_SHARDS 1)
    endif()
    set(main lumaren_test_main)
    if(ARG_VIEWS)
        set(main lumaren_view_test_main)
        list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/Tests/Support/GoldenImage.cpp)
    endif()
    if(LUMAREN_SANITIZE STREQUAL "thread" AND NOT ARG_TSAN)
        add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        target_link_libraries(${target} PRIVATE ${main} ${ARG_LIBS})
        lumaren_golden_folders(${target} ${ARG_VIEWS})
        lumaren_precompile(${target} Tests)
        return()
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${main} ${ARG_LIBS})
    lumaren_golden_folders(${target} ${ARG_VIEWS})
    lumaren_test_optimisation(${target})
    lumaren_precompile(${target} Tests)
    add_dependencies(lumaren_tests ${target})
    set(labels)
    if(ARG_END_TO_END)
        add_dependencies(lumaren_end_to_end_tests ${target})
        set(labels LABELS end_to_end)
    endif()
    set(environment "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=1;LUMAREN_LOG_STDERR=0")
    if(ARG_EACH)
        gtest_discover_tests(${target}
            DISCOVERY_TIMEOUT 60
            PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
                       ${labels})
        return()
    endif()
    foreach(test ${ARG_APART})
        add_test(NAME ${target}.${test} COMMAND ${target} --gtest_filter=${test})
        set_tests_properties(${target}.${test} PROPERTIES ENVIRONMENT "${environment}"
                             TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST} ${labels}
                             SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                             FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from")
        if(NOT ARG_END_TO_END)
            lumaren_busy_tests(${target}.${test})
        endif()
    endforeach()
    if(ARG_APART)
        list(JOIN ARG_APART ":" apart)
        list(APPEND environment "GTEST_FILTER=-${apart}")
    endif()
    # A whole binary prints only what failed (GTEST_BRIEF), so a red run shows the failures.
    list(APPEND environment "GTEST_BRIEF=1")
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
        set(name ${target})
        set(shardEnvironment ${environment})
        if(ARG_SHARDS GREATER 1)
            set(name "${target}:${shard}")
            list(APPEND shardEnvironment "GTEST_TOTAL_SHARDS=${ARG_SHARDS}"
                 "GTEST_SHARD_INDEX=${shard}")
        endif()
        add_test(NAME ${name} COMMAND ${target})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${shardEnvironment}"
                             TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST} ${labels})
        if(NOT ARG_END_TO_END)
            lumaren_busy_tests(${name})
        endif()
    endforeach()
endfunction()

# lumaren_test_optimisation(<target>)
# A test program of the release build is compiled without optimisation: the release pass of
# `make test` builds only the end-to-end ones, which wait on the programs they drive, and those
# stay as users run them. At -O3 the test programs took a cold 2-core run half a minute more.
function(lumaren_test_optimisation target)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# lumaren_busy_tests(<test>...)
# The end-to-end tests mostly wait: on the programs they start, which wait on their timers. The
# other tests keep a core busy: each claims a slot of the resource `cores`. `make test` gives
# ctest as many slots as cores and lets it run more tests at once than that, so that the
# end-to-end tests fill the time they wait in while the busy tests keep a core each
# (scripts/test.sh). A ctest run without a resource file, by hand, ignores the claim.
function(lumaren_busy_tests)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_GROUPS "cores:1")
endfunction()

function(lumaren_golden_folders target views)
    if(views)
        target_compile_definitions(${target} PRIVATE
            LUMAREN_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden"
            LUMAREN_GOLDEN_FAILURES="${CMAKE_CURRENT_BINARY_DIR}/golden-failures")
    endif()
endfunction()

# lumaren_add_benchmark(<target> SOURCES ... LIBS ...)
# The target lumaren_benchmarks builds every benchmark (and, through their dependencies, what
# they start). With clang each takes the libraries' shared precompiled header, made once: that
# takes two fifths off what building the benchmarks adds to `make test` (cold, on two cores: 95
# CPU-seconds against 158). GCC would make one per benchmark.
function(lumaren_add_benchmark target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE benchmark::benchmark ${ARG_LIBS})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        lumaren_precompile(${target} Common)
    endif()
    add_dependencies(lumaren_benchmarks ${target})
endfunction()

# lumaren_add_fuzzer(<name> ENTRY <file> CORPUS <dir> LIBS ...)
# Builds a libFuzzer target when LUMAREN_FUZZ is on, and always a plain test that runs the
# entry point over every file of the corpus.
function(lumaren_add_fuzzer name)
    cmake_parse_arguments(ARG "" "ENTRY;CORPUS" "LIBS" ${ARGN})
    if(LUMAREN_FUZZ)
        add_executable(fuzz_${name} ${ARG_ENTRY})
        target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    endif()
    # The corpora hold no threads: the ThreadSanitizer build leaves them out.
    if(LUMAREN_TESTS AND NOT LUMAREN_SANITIZE STREQUAL "thread")
        add_executable(corpus_${name} ${ARG_ENTRY} ${PROJECT_SOURCE_DIR}/Fuzz/CorpusRunner.cpp)
        target_link_libraries(corpus_${name} PRIVATE ${ARG_LIBS})
        add_dependencies(lumaren_tests corpus_${name})
        add_test(NAME corpus.${name} COMMAND corpus_${name} ${ARG_CORPUS})
        set_tests_properties(corpus.${name} PROPERTIES ENVIRONMENT "LUMAREN_LOG_STDERR=0")
        lumaren_busy_tests(corpus.${name})
    endif()
endfunction()
