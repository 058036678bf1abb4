/*
 * BLAS-style kernels on strided double vectors: element i of a vector lies at index i times its
 * stride from the given pointer. The solver and least-squares code use them for copies, scaled
 * sums, dot products, norms and plane rotations.
 */
#include "fitting/VectorRoutines.h"

#include <cmath>

namespace fitting
{

void dcopy (int n, const double* x, int incx, double* y, int incy)
{
    for (int i = 0; i < n; ++i)
        y[i * incy] = x[i * incx];
}

void daxpy (int n, double a, const double* x, int incx, double* y, int incy)
{
    // A zero scale factor leaves y unchanged without reading x.
    if (n < 1 || a == 0.0)
        return;

    for (int i = 0; i < n; ++i)
        y[i * incy] += a * x[i * incx];
}

double ddot (int n, const double* x, int incx, const double* y, int incy)
{
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += x[i * incx] * y[i * incy];

    return sum;
}

double dnrm2 (int n, const double* x, int incx)
{
    double largest = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double magnitude = std::fabs (x[i * incx]);

        // The first NaN becomes the result at once and is returned, so no sum is formed.
        if (magnitude > largest || std::isnan (magnitude))
            largest = magnitude;

        if (std::isnan (largest))
            return largest;
    }

    // An all-zero vector returns 0 before the division by largest.
    if (largest == 0.0)
        return 0.0;

    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        // Every scaled entry is at most 1, so the squares cannot overflow.
        const double scaled = x[i * incx] / largest;
        sum += scaled * scaled;
    }

    return largest * std::sqrt (sum);
}

void dscal (int n, double a, double* x, int incx)
{
    for (int i = 0; i < n; ++i)
        x[i * incx] *= a;
}

void dsrot (int n, double* x, int incx, double* y, int incy, double c, double s)
{
    for (int i = 0; i < n; ++i)
    {
        const double xi = x[i * incx];
        const double yi = y[i * incy];
        x[i * incx] = c * xi + s * yi;
        y[i * incy] = c * yi - s * xi;
    }
}

} // namespace fitting
