# Project-wide compile settings and helpers shared by every folder.

set(IGB_WARNINGS -Wall -Wextra)
if(IGB_WERROR)
  # GCC 12 reports maybe-uninitialized falsely inside std::variant copies,
  # and restrict/stringop-overflow falsely at -O3 inside inlined std::string
  # and array code; they stay warnings so real cases are still seen.
  list(APPEND IGB_WARNINGS -Werror -Wno-error=maybe-uninitialized -Wno-error=restrict
       -Wno-error=stringop-overflow)
endif()

if(IGB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(IGB_TSAN)
  if(IGB_SANITIZE)
    message(FATAL_ERROR "IGB_TSAN cannot be combined with IGB_SANITIZE; use a separate build tree")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The bundle the program and the tests read: generators write into it.
set(IGB_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle CACHE INTERNAL "application bundle")

# igb_add_library(<name> <sources>... [DEPS <targets>...])
# A static library whose headers are included by their path from the
# project root, e.g. "engine/record/pattern_record.h".
function(igb_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${IGB_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# igb_add_test(<name> <sources>... [DEPS <targets>...] [LABELS <labels>...] [SOUND_SERVER <kind>])
# One GoogleTest binary; its cases are registered with CTest one by one.
# SOUND_SERVER <kind>: its cases start sound servers of their own, of that
# kind (jack, pulse, pipewire, rtkit on a bus of its own). They run beside
# any other test (their verdicts hold on a busy machine) but never beside a
# test that starts servers of the same kind: those meet in what they share
# (JACK's per-user registry has eight slots, and the JACK tests' servers
# share one name). A lock per kind, sound_server_<kind>, makes them take
# turns; scripts/run-whole reads it too. One after another a kind's tests
# are among the run's longest chains, so they start first: a COST set here
# orders the start, and wins over the times ctest keeps from earlier runs.
# The program-in-a-window tests (test_app_window) start servers of several
# kinds and take no lock: their PulseAudio and PipeWire servers are private,
# and every test's JACK server, locked or not, also waits for the lock file
# of jacktest::Server (tests/platform/audio/jack_test_support.h).
function(igb_add_test name)
  cmake_parse_arguments(ARG "" "SOUND_SERVER" "DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${IGB_WARNINGS})
  # Its main (tests/support/state_check) fails any test that leaves
  # process-wide state or temporary files behind.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock igb_test_main)
  # The probes of that check are chosen once every library is known (a
  # deferred call's arguments are read when it runs: EVAL fixes the name).
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL igb_link_state_probes ${name})")
  target_compile_definitions(${name} PRIVATE
    IGB_BUNDLE_DIR="${IGB_BUNDLE_DIR}"
    IGB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${name} bundle)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  set(turns)
  if(ARG_SOUND_SERVER)
    set(turns RESOURCE_LOCK sound_server_${ARG_SOUND_SERVER} COST 1000)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${labels}" ENVIRONMENT "IGB_BUNDLE_DIR=${IGB_BUNDLE_DIR}" ${turns})
endfunction()

# igb_state_probe(<name> <sources>... FOR <library>)
# A probe of the after-each-test check (tests/support/state_check) that
# reads the process-wide state of <library>: it is linked into every test
# binary that links <library>, directly or through others, and into no
# other (it would bring a library the binary does not use).
function(igb_state_probe name)
  cmake_parse_arguments(ARG "" "FOR" "" ${ARGN})
  add_library(${name} OBJECT ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${IGB_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_FOR} GTest::gtest)
  set_property(GLOBAL APPEND PROPERTY IGB_STATE_PROBES "${name}=${ARG_FOR}")
endfunction()

# Every target `target` links, directly or through others.
function(igb_linked_targets target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${property})
      if(NOT libs)
        continue()
      endif()
      foreach(lib IN LISTS libs)
        # A static library's private dependencies: $<LINK_ONLY:name>.
        if(lib MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
          set(lib ${CMAKE_MATCH_1})
        endif()
        if(TARGET ${lib} AND NOT lib IN_LIST seen)
          list(APPEND seen ${lib})
          list(APPEND todo ${lib})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Links into test binary `name` the probes of the libraries it links.
function(igb_link_state_probes name)
  igb_linked_targets(${name} linked)
  get_property(probes GLOBAL PROPERTY IGB_STATE_PROBES)
  foreach(entry IN LISTS probes)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 probe)
    list(GET pair 1 library)
    if(library IN_LIST linked)
      target_link_libraries(${name} PRIVATE ${probe})
    endif()
  endforeach()
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(igb_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    # IGB_SKIP_DIRS (a list of folders relative to the root) leaves folders
    # out of a local build, e.g. one that is half-way through a change.
    if(rel IN_LIST IGB_SKIP_DIRS)
      continue()
    endif()
    # A fuzz folder is a clang project of its own (igb_add_fuzz_run).
    if(child STREQUAL "fuzz")
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A libFuzzer target's replay in the test suite (tests/support/fuzz/run_fuzz.sh):
# every input kept for it is run once, so the answer depends on the code
# only. The target is a small project of its own in FOLDER, built with
# clang when clang is there; without clang the test is still registered and
# reports that it was skipped. Several runs may share one PROJECT (one
# executable each); it is built once, and the target `fuzzers` builds them
# all (scripts/fuzz runs campaigns on them).
#   igb_add_fuzz_run(TEST name PROJECT target FOLDER dir EXECUTABLE file WHAT text
#                    [WRITTEN_SEEDS] [SMALL_QUARANTINE] [FLAGS libfuzzer-flag...])
# The inputs kept in the tree: FOLDER/corpus/EXECUTABLE (seeds and what
# campaigns grew, merged) and FOLDER/reproducers/EXECUTABLE (every finding);
# with WRITTEN_SEEDS, also the seeds the project's build writes
# (igb_fuzz_seed_writer). FLAGS override the runner's defaults, for the
# replay and for campaigns alike.
# SMALL_QUARANTINE, for the runs held to a tight memory limit
# (-rss_limit_mb): AddressSanitizer keeps freed memory in a quarantine,
# 256 MB by default, and libFuzzer's limit counts it; with 64 MB of it the
# limit measures what the target itself holds.
function(igb_add_fuzz_run)
  cmake_parse_arguments(F "WRITTEN_SEEDS;SMALL_QUARANTINE" "TEST;PROJECT;FOLDER;EXECUTABLE;WHAT" "FLAGS" ${ARGN})
  # The fuzzers carry their own sanitizers whatever tree builds them, so
  # they are built and run once, in the plain tree.
  if(IGB_SANITIZE OR IGB_TSAN)
    return()
  endif()
  find_program(IGB_CLANGXX NAMES clang++ clang++-19 clang++-14)
  set(fuzzer "")
  if(IGB_CLANGXX)
    include(ExternalProject)
    set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${F_FOLDER}/${F_EXECUTABLE})
  endif()
  if(IGB_CLANGXX AND NOT TARGET ${F_PROJECT})
    ExternalProject_Add(${F_PROJECT}
      SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/${F_FOLDER}
      BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/${F_FOLDER}
      CMAKE_ARGS -DCMAKE_CXX_COMPILER=${IGB_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${fuzzer})
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${F_PROJECT})
  elseif(NOT IGB_CLANGXX)
    message(STATUS "clang++ not found: ${F_TEST} will be skipped")
  endif()
  # An empty argument would be dropped from the command: "-" stands for none.
  if(NOT fuzzer)
    set(fuzzer "-")
  endif()
  set(seeds "-")
  if(F_WRITTEN_SEEDS)
    set(seeds ${CMAKE_CURRENT_BINARY_DIR}/${F_FOLDER}/seeds/${F_EXECUTABLE})
  endif()
  set(env)
  if(F_SMALL_QUARANTINE)
    set(env ${CMAKE_COMMAND} -E env IGB_FUZZ_ASAN_OPTIONS=quarantine_size_mb=64)
  endif()
  add_test(NAME ${F_TEST}
    COMMAND ${env} ${CMAKE_SOURCE_DIR}/tests/support/fuzz/run_fuzz.sh "${F_WHAT}" "${fuzzer}"
            ${CMAKE_CURRENT_SOURCE_DIR}/${F_FOLDER}/corpus/${F_EXECUTABLE}
            ${CMAKE_CURRENT_SOURCE_DIR}/${F_FOLDER}/reproducers/${F_EXECUTABLE}
            ${seeds} ${F_FLAGS})
  set_tests_properties(${F_TEST} PROPERTIES LABELS fuzz SKIP_RETURN_CODE 77 TIMEOUT 120)
endfunction()
