# Our own targets build with warnings as errors; third-party headers are included as system headers.
function(tarnwell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                           -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
                                           -Wformat=2 -Wimplicit-fallthrough)
  if(TARNWELL_SANITIZE)
    # GCC 12 reports false "may be used uninitialized" in libstdc++ (<regex>, <functional>) once
    # sanitizer instrumentation is on, and "mismatched new/delete" where a Boost.Asio coroutine frame
    # is freed by its promise's own operator delete.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  endif()
endfunction()
