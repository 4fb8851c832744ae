// 32-bit hashing of the toolkit (not persisted: values may change between builds).
#pragma once

#include <cstddef>
#include <cstdint>

// A hash of n 32-bit words, mixed in from seed (Jenkins' word hash).
uint32_t jthash32(const uint32_t* words, std::size_t n, uint32_t seed);
