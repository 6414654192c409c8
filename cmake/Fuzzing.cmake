# The fuzz targets and the replays of their checked-in corpora. For a target NAME,
# fuzz/NAME_fuzz.cpp holds the entry function and fuzz/corpus/NAME the corpus; further
# sources are named relative to fuzz/. Both kinds reach the shared checks of tests/support.
include_guard(GLOBAL)

# add_fuzz_target(NAME ENGINE library [ONLY regex] [SOURCES file...] [LIBRARIES lib...])
# The libFuzzer target NAME_fuzz (clang only). It compiles the sources of the library
# target ENGINE itself, those whose names match ONLY where it is given, so that they carry
# the fuzzer's coverage and the sanitizers' checks; it links LIBRARIES for the rest.
function(add_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "ENGINE;ONLY" "SOURCES;LIBRARIES")
  get_target_property(engine_dir ${FUZZ_ENGINE} SOURCE_DIR)
  get_target_property(engine_sources ${FUZZ_ENGINE} SOURCES)
  if(FUZZ_ONLY)
    list(FILTER engine_sources INCLUDE REGEX "${FUZZ_ONLY}")
  endif()
  list(TRANSFORM engine_sources PREPEND ${engine_dir}/)
  list(TRANSFORM FUZZ_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/fuzz/)
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer -g)
  add_executable(${name}_fuzz
    ${PROJECT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp ${FUZZ_SOURCES} ${engine_sources})
  target_include_directories(${name}_fuzz PRIVATE ${engine_dir})
  target_link_libraries(${name}_fuzz PRIVATE tally_test_support ${FUZZ_LIBRARIES})
  target_compile_options(${name}_fuzz PRIVATE ${flags})
  target_link_options(${name}_fuzz PRIVATE ${flags})
endfunction()

# add_corpus_replay(NAME LIBRARY [file...])
# Every input of the checked-in corpus fuzz/corpus/NAME, run through the entry function of
# fuzz/NAME_fuzz.cpp as the test NAME_fuzz_corpus, with any compiler; the program links
# LIBRARY, and the further files of fuzz/ that the target needs follow.
function(add_corpus_replay name library)
  set(sources ${ARGN})
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/fuzz/)
  add_executable(${name}_fuzz_replay
    ${PROJECT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp ${sources} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_fuzz_replay PRIVATE tally_test_support ${library})
  add_test(NAME ${name}_fuzz_corpus
    COMMAND ${name}_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
endfunction()
