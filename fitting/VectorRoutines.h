#pragma once

// Strided vector kernels used by the least-squares routines and the SLSQP solver.
// Vectors are given by their first element and a stride between successive elements.

namespace fitting
{

// y := x. With incx = 0 every element of y takes x[0].
void dcopy (int n, const double* x, int incx, double* y, int incy);

// y := y + a * x. Does nothing when n < 1 or a == 0.
void daxpy (int n, double a, const double* x, int incx, double* y, int incy);

// Dot product of x and y; 0 when n < 1.
double ddot (int n, const double* x, int incx, const double* y, int incy);

// Euclidean norm, scaled by the largest magnitude so that it neither overflows nor underflows.
double dnrm2 (int n, const double* x, int incx);

// x := a * x.
void dscal (int n, double a, double* x, int incx);

// Plane rotation: x := c*x + s*y, y := c*y - s*x.
void dsrot (int n, double* x, int incx, double* y, int incy, double c, double s);

} // namespace fitting
