# Our own targets build with warnings as errors; third-party headers are included as system headers.
function(tarnwell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                           -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
                                           -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
endfunction()
