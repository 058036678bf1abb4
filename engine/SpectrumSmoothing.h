#pragma once

#include <vector>

// Smooths a dB spectrum over a window of the given width in octaves around each bin, averaging
// power (not dB). Bin 0 comes out as -100 dB; a window is never narrower than one bin.
std::vector<float> smoothFractionalOctave (const std::vector<float>& spectrumDb, double octaves);
