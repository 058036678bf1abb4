// Runs the fitting routines on problems read from standard input and prints the results, so that a
// script can compare them with an independent implementation. One command per block:
//
//   slsqp NAME N LIMIT ACC   x0[N] lower[N] upper[N]     ("inf"/"-inf" for no bound)
//   nnls M N                 A[M*N] (row by row) b[M]
//   hfti M N                 A[M*N] (row by row) b[M]
//   savgol N WINDOW          values[N]
//   peaks N HEIGHT PROMINENCE WIDTH values[N]          ("nan" for no limit)
//   response TYPE FREQ Q GAIN RATE N frequencies[N]
//
// Each result is printed on one line, numbers with 17 significant digits.

#include "fitting/CurvePreparation.h"
#include "fitting/FitBand.h"
#include "fitting/LeastSquares.h"
#include "fitting/Slsqp.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace
{
using Vector = std::vector<double>;

// One test problem: the cost, its gradient, and m constraint values with their Jacobian, meq of
// which are equalities.
struct Problem
{
    int m = 0;
    int meq = 0;
    std::function<double (const Vector&)> f;
    std::function<void (const Vector&, Vector&)> gradient;
    std::function<void (const Vector&, Vector&)> constraints;              // c (m)
    // Each row holds the n partial derivatives of one constraint. runSlsqp copies them into the
    // solver's column-major array.
    std::function<void (const Vector&, std::vector<Vector>&)> jacobian;   // rows of dc/dx
};

// Sums the Rosenbrock term over each adjacent pair, so it works for any n. m stays 0, so runSlsqp
// never calls its unset constraint callbacks.
Problem rosenbrock()
{
    Problem p;
    p.f = [] (const Vector& x)
    {
        double sum = 0.0;

        // Writing i + 1 < size avoids the unsigned wrap that size - 1 would have for an empty x.
        // For size 0 or 1 the sum stays 0.
        for (size_t i = 0; i + 1 < x.size(); ++i)
            sum += 100.0 * std::pow (x[i + 1] - x[i] * x[i], 2) + std::pow (1.0 - x[i], 2);

        return sum;
    };
    p.gradient = [] (const Vector& x, Vector& g)
    {
        const size_t n = x.size();
        // Zeroed first because each pair adds to two entries. At x = (1, 1) both terms vanish and
        // g stays (0, 0).
        g.assign (n, 0.0);

        for (size_t i = 0; i + 1 < n; ++i)
        {
            const double d = x[i + 1] - x[i] * x[i];
            g[i] += -400.0 * x[i] * d - 2.0 * (1.0 - x[i]);
            g[i + 1] += 200.0 * d;
        }
    };
    return p;
}

// Builds the whole table on each call. runSlsqp looks up one entry by the name read from input.
std::map<std::string, Problem> problems()
{
    std::map<std::string, Problem> all;
    all["rosenbrock"] = rosenbrock();

    // Hock–Schittkowski 71: one inequality, one equality, bounds 1 <= x <= 5.
    Problem hs071;
    hs071.m = 2;
    hs071.meq = 1;
    hs071.f = [] (const Vector& x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; };
    hs071.gradient = [] (const Vector& x, Vector& g)
    {
        // x2 appears both in the sum and alone, so df/dx2 = x0 * x3 + 1.
        g = { x[3] * (2.0 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1.0, x[0] * (x[0] + x[1] + x[2]) };
    };
    hs071.constraints = [] (const Vector& x, Vector& c)
    {
        c = { x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40.0, x[0] * x[1] * x[2] * x[3] - 25.0 };
    };
    hs071.jacobian = [] (const Vector& x, std::vector<Vector>& a)
    {
        // Row j is the gradient of c[j]. Each derivative of the product row leaves out one factor.
        a = { { 2.0 * x[0], 2.0 * x[1], 2.0 * x[2], 2.0 * x[3] },
              { x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3], x[0] * x[1] * x[2] } };
    };
    all["hs071"] = hs071;

    // Hock–Schittkowski 35: one linear inequality, x >= 0.
    Problem hs035;
    hs035.m = 1;
    hs035.f = [] (const Vector& x)
    {
        return 9.0 - 8.0 * x[0] - 6.0 * x[1] - 4.0 * x[2] + 2.0 * x[0] * x[0] + 2.0 * x[1] * x[1]
             + x[2] * x[2] + 2.0 * x[0] * x[1] + 2.0 * x[0] * x[2];
    };
    hs035.gradient = [] (const Vector& x, Vector& g)
    {
        g = { -8.0 + 4.0 * x[0] + 2.0 * x[1] + 2.0 * x[2], -6.0 + 4.0 * x[1] + 2.0 * x[0], -4.0 + 2.0 * x[2] + 2.0 * x[0] };
    };
    hs035.constraints = [] (const Vector& x, Vector& c) { c = { 3.0 - x[0] - x[1] - 2.0 * x[2] }; };
    // The constraint is linear, so its Jacobian does not depend on x.
    hs035.jacobian = [] (const Vector&, std::vector<Vector>& a) { a = { { -1.0, -1.0, -2.0 } }; };
    all["hs035"] = hs035;

    // Hock–Schittkowski 28: one linear equality, no bounds.
    Problem hs028;
    hs028.m = 1;
    hs028.meq = 1;
    hs028.f = [] (const Vector& x) { return std::pow (x[0] + x[1], 2) + std::pow (x[1] + x[2], 2); };
    hs028.gradient = [] (const Vector& x, Vector& g)
    {
        g = { 2.0 * (x[0] + x[1]), 2.0 * (x[0] + x[1]) + 2.0 * (x[1] + x[2]), 2.0 * (x[1] + x[2]) };
    };
    hs028.constraints = [] (const Vector& x, Vector& c) { c = { x[0] + 2.0 * x[1] + 3.0 * x[2] - 1.0 }; };
    hs028.jacobian = [] (const Vector&, std::vector<Vector>& a) { a = { { 1.0, 2.0, 3.0 } }; };
    all["hs028"] = hs028;

    // Hock–Schittkowski 40: three nonlinear equalities.
    Problem hs040;
    hs040.m = 3;
    hs040.meq = 3;
    hs040.f = [] (const Vector& x) { return -x[0] * x[1] * x[2] * x[3]; };
    hs040.gradient = [] (const Vector& x, Vector& g)
    {
        g = { -x[1] * x[2] * x[3], -x[0] * x[2] * x[3], -x[0] * x[1] * x[3], -x[0] * x[1] * x[2] };
    };
    hs040.constraints = [] (const Vector& x, Vector& c)
    {
        c = { x[0] * x[0] * x[0] + x[1] * x[1] - 1.0, x[0] * x[0] * x[3] - x[2], x[3] * x[3] - x[1] };
    };
    hs040.jacobian = [] (const Vector& x, std::vector<Vector>& a)
    {
        // Rows follow the order of c, and zeros mark variables a constraint does not use.
        a = { { 3.0 * x[0] * x[0], 2.0 * x[1], 0.0, 0.0 },
              { 2.0 * x[0] * x[3], 0.0, -1.0, x[0] * x[0] },
              { 0.0, -1.0, 0.0, 2.0 * x[3] } };
    };
    all["hs040"] = hs040;

    // Hock–Schittkowski 76: three linear inequalities, x >= 0.
    Problem hs076;
    hs076.m = 3;
    hs076.f = [] (const Vector& x)
    {
        return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] + x[2] * x[3]
             - x[0] - 3.0 * x[1] + x[2] - x[3];
    };
    hs076.gradient = [] (const Vector& x, Vector& g)
    {
        g = { 2.0 * x[0] - x[2] - 1.0, x[1] - 3.0, 2.0 * x[2] - x[0] + x[3] + 1.0, x[3] + x[2] - 1.0 };
    };
    hs076.constraints = [] (const Vector& x, Vector& c)
    {
        c = { 5.0 - x[0] - 2.0 * x[1] - x[2] - x[3], 4.0 - 3.0 * x[0] - x[1] - 2.0 * x[2] + x[3], x[1] + 4.0 * x[2] - 1.5 };
    };
    hs076.jacobian = [] (const Vector&, std::vector<Vector>& a)
    {
        a = { { -1.0, -2.0, -1.0, -1.0 }, { -3.0, -1.0, -2.0, 1.0 }, { 0.0, 1.0, 4.0, 0.0 } };
    };
    all["hs076"] = hs076;

    // A constraint that the bounds cannot satisfy: the linearisation is inconsistent throughout.
    Problem infeasible;
    infeasible.m = 1;
    infeasible.f = [] (const Vector& x) { return x[0] * x[0] + x[1] * x[1]; };
    infeasible.gradient = [] (const Vector& x, Vector& g) { g = { 2.0 * x[0], 2.0 * x[1] }; };
    infeasible.constraints = [] (const Vector& x, Vector& c) { c = { x[0] + x[1] - 3.0 }; };
    infeasible.jacobian = [] (const Vector&, std::vector<Vector>& a) { a = { { 1.0, 1.0 } }; };
    all["infeasible"] = infeasible;

    return all;
}

// strtod accepts the inf, -inf and nan tokens the input format uses. A token with no number,
// including an empty one at end of input, yields 0.
double readNumber (std::istream& in)
{
    std::string token;
    in >> token;
    return std::strtod (token.c_str(), nullptr);
}

Vector readVector (std::istream& in, size_t count)
{
    Vector v (count);

    for (double& value : v)
        value = readNumber (in);

    return v;
}

// %.17g prints enough digits to reproduce a double exactly. An empty label lets a caller's prefix
// and these values share one line.
void printValues (const char* label, const Vector& values)
{
    std::printf ("%s", label);

    for (const double v : values)
        std::printf (" %.17g", v);

    std::printf ("\n");
}

// Drives the solver by reverse communication. Mode 1 or -2 asks for new function and constraint
// values, mode -1 for new gradients, and any other mode ends the run. That final mode is printed
// with the counter the solver left in iter, both evaluation counts, the last f and x.
void runSlsqp (std::istream& in)
{
    std::string name;
    int n = 0, limit = 0;
    in >> name >> n;
    limit = static_cast<int> (readNumber (in));
    double acc = readNumber (in);
    Vector x = readVector (in, static_cast<size_t> (n));
    const Vector lower = readVector (in, static_cast<size_t> (n));
    const Vector upper = readVector (in, static_cast<size_t> (n));

    // at throws std::out_of_range for a name not in the table.
    const Problem p = problems().at (name);
    // la is at least 1, so c and a are never empty for the unconstrained rosenbrock.
    const int m = p.m, meq = p.meq, la = std::max (1, m);
    const fitting::SlsqpWorkspace layout = fitting::slsqpWorkspace (m, meq, la, n);
    Vector w (static_cast<size_t> (layout.realLength), 0.0);
    std::vector<int> jw (static_cast<size_t> (layout.intLength), 0);
    Vector c (static_cast<size_t> (la), 0.0), g (static_cast<size_t> (n + 1), 0.0);
    // Column-major with column stride la: constraint j, variable i is at j + i * la. For la = 3, j
    // = 1, i = 2 that is index 7.
    Vector a (static_cast<size_t> (la * (n + 1)), 0.0);
    fitting::SlsqpState state {};

    // Moves the start into the box before the first evaluation. An infinite bound leaves the
    // coordinate unchanged.
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t> (i)] = std::fmin (std::fmax (x[static_cast<size_t> (i)], lower[static_cast<size_t> (i)]),
                                                upper[static_cast<size_t> (i)]);

    auto evaluateFunction = [&] (double& f)
    {
        f = p.f (x);

        // Unconstrained problems leave constraints unset, and calling an empty std::function
        // throws std::bad_function_call.
        if (m > 0)
        {
            Vector values;
            p.constraints (x, values);
            std::copy (values.begin(), values.end(), c.begin());
        }
    };
    auto evaluateGradient = [&]
    {
        Vector grad;
        p.gradient (x, grad);
        std::copy (grad.begin(), grad.end(), g.begin());
        // The slot after the n gradient entries is kept at zero.
        g[static_cast<size_t> (n)] = 0.0;

        if (m > 0)
        {
            std::vector<Vector> rows;
            p.jacobian (x, rows);

            for (int j = 0; j < m; ++j)
                for (int i = 0; i < n; ++i)
                    a[static_cast<size_t> (j + i * la)] = rows[static_cast<size_t> (j)][static_cast<size_t> (i)];
        }
    };

    double f = 0.0;
    // f, c, g and a are filled at the start point before the first call with mode 0, and count as
    // one evaluation each.
    evaluateFunction (f);
    evaluateGradient();
    int functionEvaluations = 1, gradientEvaluations = 1;
    // iter carries the limit in and the solver's count out.
    int iter = limit, mode = 0;

    // The call cap only bounds a run that never ends. A normal run leaves through break.
    for (int calls = 0; calls < 100000; ++calls)
    {
        fitting::slsqp (m, meq, la, n, x.data(), lower.data(), upper.data(), f, c.data(), g.data(), a.data(),
                        acc, iter, mode, w.data(), layout.realLength, jw.data(), layout.intLength, state);

        if (mode == 1 || mode == -2)
        {
            evaluateFunction (f);
            ++functionEvaluations;
        }
        else if (mode == -1)
        {
            evaluateGradient();
            ++gradientEvaluations;
        }
        else
        {
            break;
        }
    }

    // mode, iter, both counts and f, followed on the same line by x.
    std::printf ("slsqp %d %d %d %d %.17g", mode, iter, functionEvaluations, gradientEvaluations, f);
    printValues ("", x);
}

// Reads an M x N matrix given row by row into column-major storage.
Vector readMatrix (std::istream& in, int rows, int columns)
{
    // Element (i, j) goes to i + j * rows. With 2 rows, row 1, column 2 lands at index 5.
    Vector a (static_cast<size_t> (rows * columns));

    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            a[static_cast<size_t> (i + j * rows)] = readNumber (in);

    return a;
}

void runNnls (std::istream& in)
{
    int m = 0, n = 0;
    in >> m >> n;
    Vector a = readMatrix (in, m, n);
    Vector b = readVector (in, static_cast<size_t> (m));
    Vector x (static_cast<size_t> (n)), w (static_cast<size_t> (n)), zz (static_cast<size_t> (m));
    std::vector<int> index (static_cast<size_t> (n));
    double rnorm = 0.0;
    int mode = 0;
    // readMatrix packs columns with no padding, so the column stride of a equals its row count m.
    fitting::nnls (a.data(), m, m, n, b.data(), x.data(), rnorm, w.data(), zz.data(), index.data(), mode);
    std::printf ("nnls %d %.17g", mode, rnorm);
    printValues ("", x);
}

void runHfti (std::istream& in)
{
    int m = 0, n = 0;
    in >> m >> n;
    Vector a = readMatrix (in, m, n);
    Vector b = readVector (in, static_cast<size_t> (m));
    Vector x (static_cast<size_t> (n)), h (static_cast<size_t> (n)), g (static_cast<size_t> (n));
    std::vector<int> ip (static_cast<size_t> (n));
    int rank = 0;
    double rnorm = 0.0;
    // The tolerance argument is fixed at 1e-10 and is not read from input.
    fitting::hfti (a.data(), m, m, n, b.data(), x.data(), 1.0e-10, rank, rnorm, h.data(), g.data(), ip.data());
    std::printf ("hfti %d %.17g", rank, rnorm);
    printValues ("", x);
}

void runSavgol (std::istream& in)
{
    int n = 0, window = 0;
    in >> n >> window;
    printValues ("savgol", fitting::savitzkyGolay (readVector (in, static_cast<size_t> (n)), window));
}

void runPeaks (std::istream& in)
{
    int n = 0;
    in >> n;
    // A nan token becomes NaN, the input's form for no limit.
    const double height = readNumber (in), prominence = readNumber (in), width = readNumber (in);
    const fitting::PeakList peaks = fitting::findPeaks (readVector (in, static_cast<size_t> (n)), height, prominence, width);
    // The count comes first. Each peak then adds its index, height, prominence, width and both
    // base indices.
    std::printf ("peaks %zu", peaks.indices.size());

    for (size_t i = 0; i < peaks.indices.size(); ++i)
        std::printf (" %d %.17g %.17g %.17g %d %d", peaks.indices[i], peaks.heights[i], peaks.prominences[i],
                     peaks.widths[i], peaks.leftBases[i], peaks.rightBases[i]);

    std::printf ("\n");
}

void runResponse (std::istream& in)
{
    // Only type, frequency, Q and gain come from input. Other FitBand fields keep their defaults.
    fitting::FitBand band;
    band.type = static_cast<int> (readNumber (in));
    band.freqHz = readNumber (in);
    band.q = readNumber (in);
    band.gainDb = readNumber (in);
    const double rate = readNumber (in);
    int n = 0;
    in >> n;
    const Vector frequencies = readVector (in, static_cast<size_t> (n));
    Vector phi;

    for (const double f : frequencies)
    {
        // phi = 4 sin^2(pi f / rate). For f = rate / 4, sin^2 = 0.5 and phi = 2. For f = rate / 2,
        // phi = 4.
        const double s = std::sin (3.141592653589793 * f / rate);
        phi.push_back (4.0 * s * s);
    }

    Vector out;
    band.responseDb (rate, phi, out);
    printValues ("response", out);
}
} // namespace

// Each handler reads exactly its own block, so commands may follow one another in any order until
// input ends.
int main()
{
    std::string command;

    while (std::cin >> command)
    {
        if (command == "slsqp")
            runSlsqp (std::cin);
        else if (command == "nnls")
            runNnls (std::cin);
        else if (command == "hfti")
            runHfti (std::cin);
        else if (command == "savgol")
            runSavgol (std::cin);
        else if (command == "peaks")
            runPeaks (std::cin);
        else if (command == "response")
            runResponse (std::cin);
        else
        {
            // An unknown word leaves the stream out of step, so the program stops with status 2.
            std::fprintf (stderr, "unknown command %s\n", command.c_str());
            return 2;
        }

        // Flushing lets a script reading through a pipe see each result line as soon as it is
        // written.
        std::fflush (stdout);
    }

    return 0;
}
