#pragma once

#include <cstdint>
#include <string_view>

namespace common {

// Names the calling thread for log lines and crash records (and, cut to the kernel's 15 bytes,
// for tools such as top and gdb). The process's main thread is called "main" without being asked.
void set_current_thread_name(std::string_view name);

// The calling thread's name, "" for an unnamed thread. Reads a thread-local buffer only, so a
// crash handler may call it.
const char* current_thread_name() noexcept;

// A small number that identifies the calling thread for this process's life: 1 for the main
// thread, then 2, 3, … in the order threads first ask.
std::uint64_t current_thread_number() noexcept;

}  // namespace common
