#pragma once

#include <cstdio>
#include <cstdlib>

// An abort is what libFuzzer reports as a finding, with the input saved.
inline void check(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}
