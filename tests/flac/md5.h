// MD5 for checking decoded samples against the signature a FLAC encoder
// stores in STREAMINFO. Test support only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace flac_test {

std::array<uint8_t, 16> md5(const uint8_t *data, size_t n);
std::string hex(const uint8_t *p, size_t n);

}  // namespace flac_test
