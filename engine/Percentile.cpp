/*
 * Sorts the values in place, then interpolates linearly between the two ranks around the requested
 * percentile.
 */
#include "engine/Percentile.h"

#include <algorithm>
#include <cmath>

float percentile (float* values, int n, float p)
{
    if (n <= 0)
        return 0.0f;
    std::sort (values, values + n);
    const double q = (double) ((float) (n - 1) * p) / 100.0;
    const int i = std::clamp ((int) std::floor (q), 0, n - 1);
    const double lower = values[i];
    // For p = 100, i is n - 1 and upper repeats it.
    const double upper = values[std::min (i + 1, n - 1)];
    return (float) (lower + (upper - lower) * (q - i));
}
