/// @file
/// The row kernel of the area reductions, shared by the affine engine's area
/// pass and the display's sampler so that both sum a row the same way and so
/// give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::affine {

/// acc[k] += w * in[k] for k in [0, count), in single precision; `in` and
/// `acc` must not overlap.
void AccumulateRow(const uint8_t* in, float w, std::size_t count, float* acc);

}  // namespace zel::affine
