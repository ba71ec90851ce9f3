// Coupling channel element: syntax, gains and the addition into targets.
#pragma once

#include <cstdint>

namespace olmk::aac {

// gain(v) for a gain element value and gain_element_scale, 10 fractional
// bits: 2^(-v * 2^(scale - 3)).
int32_t coupling_gain(int32_t v, int32_t scale);

}  // namespace olmk::aac
