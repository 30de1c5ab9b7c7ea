# Small helpers shared by every module's CMakeLists.txt.

# lumaren_add_tests(<target> SOURCES ... LIBS ...)
# One test binary per module; every test runs in its own process with its own HOME, XDG folders
# and TMPDIR (set up by the shared test main), so `ctest -j` is safe.
function(lumaren_add_tests target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE lumaren_test_main ${ARG_LIBS})
    gtest_discover_tests(${target}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=1;LUMAREN_LOG_STDERR=0"
                   TIMEOUT 300)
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
    if(LUMAREN_TESTS)
        add_executable(corpus_${name} ${ARG_ENTRY} ${PROJECT_SOURCE_DIR}/Fuzz/CorpusRunner.cpp)
        target_link_libraries(corpus_${name} PRIVATE ${ARG_LIBS})
        add_test(NAME corpus.${name} COMMAND corpus_${name} ${ARG_CORPUS})
        set_tests_properties(corpus.${name} PROPERTIES ENVIRONMENT "LUMAREN_LOG_STDERR=0")
    endif()
endfunction()
