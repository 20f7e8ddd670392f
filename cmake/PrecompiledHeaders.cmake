# Precompiled headers. Most of our compile time went into parsing the same third-party headers in
# every file: the standard library, fmt, Boost.JSON, OpenSSL and, in the signing service and the
# tests that speak to it, Boost.Asio and Beast. Each set is parsed once per build, by a small
# object library (a "host"), and every target of ours reuses the host's result.
#
# GCC uses a precompiled header only in compilations with the flags it was made with, so there are
# two hosts: product code, and test and benchmark code, which is built with less optimisation and
# shorter debug information (tarnwell_test_code). CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns it all
# off, which also shows a file that forgets one of its own includes. The window's own library goes
# without: SDL's flags define _REENTRANT, and a precompiled header serves only compilations with
# the same definitions.
set(tarnwell_pch_headers
  <algorithm> <array> <atomic> <charconv> <chrono> <cstdint> <cstring> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <system_error>
  <thread> <utility> <variant> <vector>
  <fmt/format.h>
  <boost/json/array.hpp> <boost/json/object.hpp> <boost/json/parse.hpp> <boost/json/serialize.hpp>
  <boost/json/string.hpp> <boost/json/value.hpp>
  <openssl/err.h> <openssl/evp.h> <openssl/ssl.h> <openssl/x509.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/ssl.hpp>
  <boost/beast/core/flat_buffer.hpp> <boost/beast/core/buffers_to_string.hpp>
  <boost/beast/http.hpp> <boost/beast/websocket.hpp> <boost/beast/websocket/ssl.hpp>)

function(tarnwell_pch_host name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  # The same definitions as the targets that reuse it (fmt's and Boost.JSON's linkage macros).
  target_link_libraries(${name} PRIVATE fmt::fmt Boost::json OpenSSL::SSL ${ARGN})
  target_precompile_headers(${name} PRIVATE ${tarnwell_pch_headers})
  # Our warning flags too: -Wpedantic changes which feature macros the compiler defines.
  tarnwell_warnings(${name})
endfunction()

find_package(OpenSSL 3 REQUIRED COMPONENTS SSL Crypto)
tarnwell_pch_host(tarnwell_pch)

function(tarnwell_precompiled target)
  target_precompile_headers(${target} REUSE_FROM tarnwell_pch)
endfunction()

# Test and benchmark code: -O1 and line tables only take about half the compile time of -O2 with
# full debug information, and leave sanitizer reports and backtraces their file and line. The code
# under test keeps the product's flags.
set(tarnwell_test_code_options -O1 -g1)

function(tarnwell_test_pch_host)
  tarnwell_pch_host(tarnwell_test_pch GTest::gtest GTest::gmock)
  target_compile_options(tarnwell_test_pch PRIVATE ${tarnwell_test_code_options})
  target_precompile_headers(tarnwell_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(tarnwell_test_code target)
  target_compile_options(${target} PRIVATE ${tarnwell_test_code_options})
  target_precompile_headers(${target} REUSE_FROM tarnwell_test_pch)
endfunction()
