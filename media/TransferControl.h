#pragma once

#include <atomic>

// What the window sees of a transfer running on another thread, and how it stops one.
struct TransferControl {
    std::atomic<bool> cancelled{false};
    std::atomic<long long> done{0};   // bytes moved so far
    std::atomic<long long> total{-1}; // the file's length once known
};
