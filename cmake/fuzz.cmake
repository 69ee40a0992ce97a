# libFuzzer targets for the readers of outside bytes.
#
#   velmora_fuzz_target(<name> SOURCES <file>... [LIBS <target>...] [DEFINITIONS <def>...]
#                       [MAX_LEN n] [FLAGS <libFuzzer flag>...] [SEED_DIRS <dir>...]
#                       [REGRESSIONS <dir>])
#
# Builds <name>_fuzzer in <build>/fuzz/ and registers the CTest test <name>_fuzz (label fuzz,
# VELMORA_FUZZ_SECONDS long; ctest -LE fuzz leaves them out). SOURCES are compiled by clang
# with libFuzzer's coverage, ASan and UBSan: the target's entry and the readers it exercises,
# so that the fuzzer is guided by their branches (DEFINITIONS: what their library compiles them
# with). LIBS are the project's libraries as the normal build makes them; a reader compiled
# among SOURCES takes the place of its copy there.
# Every entry also gets tests/support/fuzz/fuzz_main.cpp, so that "--write-seeds=DIR" writes
# the target's own seeds: the build does that after linking (<build>/fuzz/<name>/seeds).
# SEED_DIRS are further seed folders, possibly made later (their files longer than MAX_LEN,
# default 4096, give their head and tail); REGRESSIONS holds kept inputs that are replayed
# before each run (default: fuzz/regressions/<name> beside the calling CMakeLists.txt).
# scripts/fuzz.sh runs every target for longer, from the runner scripts in <build>/fuzz/.
include_guard(GLOBAL)

find_program(VELMORA_CLANGXX NAMES clang++ clang++-14)
set(VELMORA_FUZZ_SECONDS 10 CACHE STRING "How long ctest runs each fuzz target")

# Kept as global properties: the folders that include this file are siblings.
set_property(GLOBAL PROPERTY VELMORA_FUZZ_ENABLED OFF)
if(NOT VELMORA_CLANGXX)
  message(STATUS "fuzz targets: off (no clang++)")
elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  # The libraries would carry the other compiler's sanitizer runtime.
  message(STATUS "fuzz targets: off in a sanitizer build")
else()
  # clang without its sanitizer and fuzzer runtime (libclang-rt-*-dev) cannot link them.
  set(probe ${CMAKE_BINARY_DIR}/fuzz/runtime-probe)
  file(WRITE ${probe}.cpp
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${VELMORA_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
    RESULT_VARIABLE probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(probe_rc EQUAL 0)
    set_property(GLOBAL PROPERTY VELMORA_FUZZ_ENABLED ON)
  else()
    message(STATUS "fuzz targets: off (${VELMORA_CLANGXX} cannot link libFuzzer and the sanitizers)")
  endif()
endif()
get_property(enabled GLOBAL PROPERTY VELMORA_FUZZ_ENABLED)
if(enabled)
  set(VELMORA_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  # Compiler and linker launcher: the project's own command line, run by clang with the
  # fuzzing flags added, so include folders, definitions and link libraries stay CMake's.
  set(VELMORA_FUZZ_CXX ${VELMORA_FUZZ_DIR}/clang-fuzz.sh)
  file(WRITE ${VELMORA_FUZZ_CXX}
    "#!/bin/sh\n"
    "# Made by cmake/fuzz.cmake: the command CMake gives, run by clang for a fuzz target.\n"
    "shift\n"
    "exec '${VELMORA_CLANGXX}' \"$@\" -fsanitize=fuzzer,address,undefined "
    "-fno-sanitize-recover=undefined -fno-omit-frame-pointer\n")
  file(CHMOD ${VELMORA_FUZZ_CXX} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_custom_target(velmora_fuzzers)
endif()

function(velmora_fuzz_target name)
  cmake_parse_arguments(F "" "MAX_LEN;REGRESSIONS" "SOURCES;LIBS;DEFINITIONS;FLAGS;SEED_DIRS" ${ARGN})
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_fuzz_target(${name}): unknown arguments ${F_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT F_SOURCES)
    message(FATAL_ERROR "velmora_fuzz_target(${name}): no SOURCES")
  endif()
  get_property(enabled GLOBAL PROPERTY VELMORA_FUZZ_ENABLED)
  if(NOT enabled)
    return()
  endif()
  set(VELMORA_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  set(VELMORA_FUZZ_CXX ${VELMORA_FUZZ_DIR}/clang-fuzz.sh)
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  if(NOT F_REGRESSIONS)
    set(F_REGRESSIONS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions/${name})
  endif()

  set(exe ${name}_fuzzer)
  set(seeds ${VELMORA_FUZZ_DIR}/${name}/seeds)
  add_executable(${exe} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz/fuzz_main.cpp)
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${F_LIBS})
  target_compile_definitions(${exe} PRIVATE ${F_DEFINITIONS})
  set_target_properties(${exe} PROPERTIES
    CXX_COMPILER_LAUNCHER ${VELMORA_FUZZ_CXX}
    CXX_LINKER_LAUNCHER ${VELMORA_FUZZ_CXX}
    RUNTIME_OUTPUT_DIRECTORY ${VELMORA_FUZZ_DIR})
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${exe}>
            --write-seeds=${seeds}
    COMMENT "Writing the seeds of ${exe}"
    VERBATIM)
  add_dependencies(velmora_fuzzers ${exe})

  # One runner per target, taking the run time and the work folder: ctest and
  # scripts/fuzz.sh run the same command.
  set(runner ${VELMORA_FUZZ_DIR}/${name}.run)
  set(seed_dirs "")
  foreach(dir IN LISTS F_SEED_DIRS)
    string(APPEND seed_dirs " '${dir}'")
  endforeach()
  list(JOIN F_FLAGS " " flags)
  file(GENERATE OUTPUT ${runner} CONTENT
"#!/bin/sh
# Made by cmake/fuzz.cmake. usage: ${name}.run SECONDS WORK_DIR
exec sh '${CMAKE_SOURCE_DIR}/tests/support/fuzz/run_fuzzer.sh' ${name} '$<TARGET_FILE:${exe}>' \"$1\" \"$2\" \\
  '${seeds}' '${F_REGRESSIONS}' ${F_MAX_LEN}${seed_dirs} -- ${flags}
")
  add_test(NAME ${name}_fuzz
    COMMAND sh ${runner} ${VELMORA_FUZZ_SECONDS} ${VELMORA_FUZZ_DIR}/${name}/ctest-work)
  math(EXPR timeout "${VELMORA_FUZZ_SECONDS} + 120")
  set_tests_properties(${name}_fuzz PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
