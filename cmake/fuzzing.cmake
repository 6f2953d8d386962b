# LUMIVANE_FUZZ builds every target with libFuzzer's coverage instrumentation
# and ASan+UBSan, and adds the fuzz targets of fuzz/. It needs clang 16:
# clang 14 cannot compile libstdc++ 12's <expected>, and clang 16 can once told
# that it has the C++20 concepts support that <expected> checks for.
option(LUMIVANE_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang 16)" OFF)
if(LUMIVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LUMIVANE_FUZZ needs clang: configure with CC=clang-16 CXX=clang++-16")
  endif()
  add_compile_options(
    $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
    $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
    -Wno-builtin-macro-redefined
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
