# The answer reader under libFuzzer: built with clang beside the main build
# (which may use g++), from the few sources the reader needs. A probe compile
# first checks that this clang has the fuzzer and sanitizer runtimes (Debian
# ships them apart, in libclang-rt-dev), so a missing runtime is named here
# instead of failing the build later.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(QUARVEL_FUZZ_CXX ${CMAKE_CXX_COMPILER})
else()
  find_program(QUARVEL_FUZZ_CXX NAMES clang++ clang++-16 clang++-15 clang++-14)
  if(NOT QUARVEL_FUZZ_CXX)
    message(FATAL_ERROR "QUARVEL_FUZZ: clang++ not found; the fuzzer needs clang with libFuzzer "
                        "(Debian: apt-get install clang libclang-rt-dev)")
  endif()
endif()

set(fuzz_flags -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
set(fuzz_probe ${PROJECT_BINARY_DIR}/fuzz_probe)
file(WRITE ${fuzz_probe}/probe.cpp
  "#include <cstddef>\n#include <cstdint>\n"
  "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
execute_process(COMMAND ${QUARVEL_FUZZ_CXX} ${fuzz_flags} probe.cpp -o probe
                WORKING_DIRECTORY ${fuzz_probe}
                RESULT_VARIABLE fuzz_rc OUTPUT_QUIET ERROR_VARIABLE fuzz_err)
if(NOT fuzz_rc EQUAL 0)
  message(FATAL_ERROR "QUARVEL_FUZZ: ${QUARVEL_FUZZ_CXX} cannot build a libFuzzer program "
                      "(Debian: apt-get install libclang-rt-dev):\n${fuzz_err}")
endif()

set(QUARVEL_FUZZ_BIN ${PROJECT_BINARY_DIR}/fuzz/fuzz_answers)
set(fuzz_src
  ${PROJECT_SOURCE_DIR}/tests/fuzz_answers.cpp
  ${PROJECT_SOURCE_DIR}/console/answers.cpp
  ${PROJECT_SOURCE_DIR}/console/dialogue.cpp)
set(fuzz_headers
  ${PROJECT_SOURCE_DIR}/console/answers.h
  ${PROJECT_SOURCE_DIR}/console/dialogue.h
  ${PROJECT_SOURCE_DIR}/include/quarvel/depth.h)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
add_custom_command(OUTPUT ${QUARVEL_FUZZ_BIN}
  COMMAND ${QUARVEL_FUZZ_CXX} ${fuzz_flags} -I${PROJECT_SOURCE_DIR}/console
          -I${PROJECT_SOURCE_DIR}/include ${fuzz_src} -o ${QUARVEL_FUZZ_BIN}
  DEPENDS ${fuzz_src} ${fuzz_headers}
  COMMENT "Building the answer fuzzer with clang")
add_custom_target(fuzz_answers ALL DEPENDS ${QUARVEL_FUZZ_BIN})
