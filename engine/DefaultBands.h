#pragma once

#include <array>

// The band centre frequencies every table, parameter and filter starts from.
inline constexpr std::array<float, 10> defaultBandFrequencies { 80.0f,   150.0f,  300.0f,  500.0f,  800.0f,
                                                                1200.0f, 2000.0f, 3500.0f, 6000.0f, 10000.0f };
