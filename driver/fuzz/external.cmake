# The fuzz build needs clang and libFuzzer: built as a project of its own
# with them, when they are there, and run by ctest in its CI form.
find_program(TESSIVO_CLANG NAMES clang)
find_program(TESSIVO_CLANGXX NAMES clang++)
# Not every architecture's clang has libFuzzer and both sanitizers: try them.
set(TESSIVO_FUZZ_WORKS FALSE)
if(TESSIVO_CLANG AND TESSIVO_CLANGXX)
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe.cpp)
  file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int "
       "LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
  execute_process(COMMAND ${TESSIVO_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}
                  -o ${CMAKE_BINARY_DIR}/fuzz-probe RESULT_VARIABLE probe_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(TESSIVO_FUZZ_WORKS TRUE)
  endif()
endif()
if(TESSIVO_FUZZ_WORKS)
  include(ExternalProject)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/driver/fuzz)
  ExternalProject_Add(tessivo_fuzz_build
      SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
      BINARY_DIR ${fuzz_dir}
      CMAKE_ARGS -DCMAKE_C_COMPILER=${TESSIVO_CLANG} -DCMAKE_CXX_COMPILER=${TESSIVO_CLANGXX}
                 -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
  add_test(NAME driver.fuzz
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/ci.sh ${fuzz_dir}/tessivo_fuzz
              ${CMAKE_CURRENT_LIST_DIR}/corpus ${fuzz_dir}/scratch 1000000 -runs=25000)
  set_tests_properties(driver.fuzz PROPERTIES LABELS "driver;fuzz" TIMEOUT 300)
endif()
if(NOT TESSIVO_FUZZ_WORKS)
  message(STATUS "No clang with libFuzzer, ASan and UBSan: driver.fuzz is not built")
endif()
