# Precompiled headers for the translation units built on Boost.Asio and Beast (the signing
# service, its TLS set-up and the wait between the service and the window): each of them spent
# seconds parsing the same Asio, Beast, OpenSSL and Boost.JSON headers. They are parsed once per
# build by a small object library (the host) whose result those files reuse.
#
# Measured on the rest of the code, a precompiled header did not pay: there the time goes into
# optimisation and debug information, and loading the header cost about what parsing saved. The
# test code gains more from tarnwell_test_code's flags than it would from one.
#
# GCC uses a precompiled header only in compilations with its own flags and definitions, so the
# host is built with the flags of our targets. -fpch-preprocess lets ccache hash the header instead
# of expanding all of it for every file. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns it off, which
# also shows a file that forgets one of its own includes.
set(tarnwell_pch_headers
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/ssl.hpp>
  <boost/beast/core/flat_buffer.hpp> <boost/beast/core/buffers_to_string.hpp>
  <boost/beast/http.hpp> <boost/beast/websocket.hpp> <boost/beast/websocket/ssl.hpp>
  <boost/json/object.hpp> <boost/json/value.hpp>
  <openssl/ssl.h> <openssl/x509.h>
  <fmt/format.h>)

find_package(OpenSSL 3 REQUIRED COMPONENTS SSL Crypto)
add_library(tarnwell_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
# The same definitions as the targets that reuse it (fmt's and Boost.JSON's linkage macros), and
# our warning flags: -Wpedantic changes which feature macros the compiler defines.
target_link_libraries(tarnwell_pch PRIVATE fmt::fmt Boost::json OpenSSL::SSL)
target_precompile_headers(tarnwell_pch PRIVATE ${tarnwell_pch_headers})
tarnwell_warnings(tarnwell_pch)

# `target` reuses the host's headers in the listed sources (paths as given to the target); its
# other sources compile as before.
function(tarnwell_precompiled target)
  target_precompile_headers(${target} REUSE_FROM tarnwell_pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(NOT source IN_LIST ARGN)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Test and benchmark code: -O1 and line tables only take about half the compile time of -O2 with
# full debug information, and leave sanitizer reports and backtraces their file and line. The code
# under test keeps the product's flags.
function(tarnwell_test_code target)
  target_compile_options(${target} PRIVATE -O1 -g1)
endfunction()
