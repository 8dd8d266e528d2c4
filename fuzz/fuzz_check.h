#pragma once
// check(condition): a broken invariant aborts with its text, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#define check(condition) fuzzCheckThat(condition, #condition)

inline void fuzzCheckThat(bool condition, const char* text) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", text);
        std::abort();
    }
}
