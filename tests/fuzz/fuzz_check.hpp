#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant of a fuzz target: when it fails, the input is a finding. abort() lets libFuzzer
// save the input and report where it stopped.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
