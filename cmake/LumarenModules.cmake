# Small helpers shared by every module's CMakeLists.txt.

# lumaren_precompile(<target> Common|Tests)
# Parses the headers most of the target's files include once, into a precompiled header of its
# own (the sanitizer and position-independence flags differ between targets). Parsing Qt,
# GoogleTest and JSON is most of a test file's compile time. LUMAREN_PCH=OFF turns it off.
function(lumaren_precompile target set)
    if(LUMAREN_PCH)
        target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${set}.hpp)
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            # Without the time stamp ccache can reuse what the header was compiled into.
            target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
        endif()
    endif()
endfunction()

# lumaren_add_tests(<target> [TSAN] SOURCES ... LIBS ...)
# One test binary per module (or per area of a large one); every test runs in its own process
# with its own HOME, XDG folders and TMPDIR (set up by the shared test main), so `ctest -j` is
# safe. TSAN marks binaries whose code runs on several threads: the ThreadSanitizer build
# (LUMAREN_SANITIZE=thread) registers only those; it still defines the others, outside `all`, so
# the folders' CMakeLists.txt need not know which build they are in.
#
# VIEWS makes a view test binary: the view test main (offscreen Qt, Fusion, device pixel ratio 1,
# DejaVu Sans) and golden images under the calling folder's golden/. TIMEOUT gives each test of
# the binary longer than the usual 300 seconds.
function(lumaren_add_tests target)
    cmake_parse_arguments(ARG "TSAN;VIEWS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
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
    lumaren_precompile(${target} Tests)
    add_dependencies(lumaren_tests ${target})
    gtest_discover_tests(${target}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=1;LUMAREN_LOG_STDERR=0"
                   TIMEOUT ${ARG_TIMEOUT})
endfunction()

function(lumaren_golden_folders target views)
    if(views)
        target_compile_definitions(${target} PRIVATE
            LUMAREN_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden"
            LUMAREN_GOLDEN_FAILURES="${CMAKE_CURRENT_BINARY_DIR}/golden-failures")
    endif()
endfunction()

# lumaren_add_benchmark(<target> SOURCES ... LIBS ...)
function(lumaren_add_benchmark target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE benchmark::benchmark ${ARG_LIBS})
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
    endif()
endfunction()
