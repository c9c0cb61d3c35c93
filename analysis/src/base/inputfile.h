#pragma once

// Between the input file's shared part and each system's.

#include <cstdint>
#include <limits>

namespace botsift::platform::detail {

// What the next open meets of the fault a test set.
struct OpenFault {
    bool fails = false;
    std::uint64_t sizeAtMost = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t readEnd = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t heldFrom = std::numeric_limits<std::uint64_t>::max();
};
OpenFault NextOpenFault();
// Waits while reads are held (InputFault::Kind::kReadHeld).
void WaitWhileHeld();

}  // namespace botsift::platform::detail
