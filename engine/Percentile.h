#pragma once

// Sorts the n values ascending in place and returns the p-th percentile, interpolated linearly
// between neighbouring ranks. The rank is formed in single precision, the interpolation in double.
float percentile (float* values, int n, float p);
