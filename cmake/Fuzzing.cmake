# The libFuzzer build of the parsers (TARNWELL_FUZZ): only the fuzz targets and the sources they
# reach, with coverage instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer.
#
# It needs clang 19 (Debian 12: clang-19 and libclang-rt-19-dev). The code uses std::expected,
# which libstdc++ 12 declares only when the compiler reports __cpp_concepts >= 202002L; clang 14
# and 16 report 201907L and see no <expected> at all, clang 19 reports 202002L.
if(TARNWELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    message(FATAL_ERROR "TARNWELL_FUZZ needs clang 19 or newer: -DCMAKE_CXX_COMPILER=clang++-19")
  endif()
  if(TARNWELL_SANITIZE)
    message(FATAL_ERROR "TARNWELL_FUZZ brings its own sanitizers; leave TARNWELL_SANITIZE off")
  endif()
  # The libraries get the coverage hooks only; each fuzz target links libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  # libstdc++ 12's std::stable_sort calls get_temporary_buffer, which clang flags as deprecated
  # in C++23 from inside the system header; our own code is checked for it by the GCC builds.
  add_compile_options(-Wno-deprecated-declarations)
  add_link_options(-fsanitize=address,undefined)
endif()
