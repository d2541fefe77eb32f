// SPDX-License-Identifier: GPL-3.0-or-later
// ResultCode: a failed step and the failing call's result, and the code an export returns.
#pragma once

#include <cstdint>
#include <optional>

// A failure names the step (see wyndlinkapi.h) and carries the failing call's result: a
// negative errno value, or 0 when no call failed. The code is (result x 256 + step)
// modulo 2^32, so the step is its low byte.
struct Failure {
    int step = 0;
    int result = 0;

    std::uint32_t code() const { return (static_cast<std::uint32_t>(result) << 8) + static_cast<std::uint32_t>(step); }
};

// What a step of an export gives: nothing on success, else its failure.
using StepResult = std::optional<Failure>;

// The code of an export: 0 when nothing failed.
inline std::uint32_t resultCode(const StepResult &failure)
{
    return failure ? failure->code() : 0;
}
