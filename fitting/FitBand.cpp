/*
 * Computes one biquad band's magnitude response in dB at each grid point, given as phi, without
 * complex arithmetic. Cookbook coefficients are formed for the band's type and normalised by a0,
 * and |H|^2 is then evaluated as a ratio of two quadratics in phi.
 */
#include "fitting/FitBand.h"

#include <cmath>

namespace fitting
{

void FitBand::responseDb (double sampleRate, const std::vector<double>& phi, std::vector<double>& out) const
{
    constexpr double pi = 3.141592653589793;

    // A is the square root of the linear gain; for example, 6 dB gives 10^0.15, about 1.41.
    const double amplitude = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * freqHz / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double c = std::cos (w0);
    const double beta = 2.0 * std::sqrt (amplitude) * alpha;
    const double ap = amplitude + 1.0;
    const double am = amplitude - 1.0;

    double b0, b1, b2, a0, a1, a2;

    if (type == FitBandType::peak)
    {
        b0 = 1.0 + alpha * amplitude;
        b1 = -2.0 * c;
        b2 = 1.0 - alpha * amplitude;
        a0 = 1.0 + alpha / amplitude;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha / amplitude;
    }
    else if (type == FitBandType::highShelf)
    {
        b0 = amplitude * (ap + am * c + beta);
        b1 = -2.0 * amplitude * (am + ap * c);
        b2 = amplitude * (ap + am * c - beta);
        a0 = ap - am * c + beta;
        a1 = 2.0 * (am - ap * c);
        a2 = ap - am * c - beta;
    }
    else
    {
        // Any type other than peak or highShelf takes this low-shelf branch.
        b0 = amplitude * (ap - am * c + beta);
        b1 = 2.0 * amplitude * (am - ap * c);
        b2 = amplitude * (ap - am * c - beta);
        a0 = ap + am * c + beta;
        a1 = -2.0 * (am + ap * c);
        a2 = ap + am * c - beta;
    }

    // After this division a0 counts as 1, which the denominator terms below assume, for example in
    // (1 + a1 + a2).
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    a1 /= a0;
    a2 /= a0;

    // |H|^2 as polynomials in phi: numerator and denominator of the biquad at w with phi = 4 sin^2 (w/2).
    const double numSquare = b0 * b2;
    const double numLinear = b1 * (b0 + b2) + 4.0 * b0 * b2;
    const double numConstant = (b0 + b1 + b2) * (b0 + b1 + b2);
    const double denSquare = a2;
    const double denLinear = a1 * (1.0 + a2) + 4.0 * a2;
    const double denConstant = (1.0 + a1 + a2) * (1.0 + a1 + a2);

    out.resize (phi.size());

    for (size_t k = 0; k < phi.size(); ++k)
    {
        const double p = phi[k];
        // At phi = 0 (DC) this reduces to (b0 + b1 + b2)^2, the squared DC gain.
        const double num = numSquare * p * p - numLinear * p + numConstant;
        const double den = denSquare * p * p - denLinear * p + denConstant;
        // Power ratio in dB: 10 log10, not 20, because num and den are already squared magnitudes.
        out[k] = 10.0 * std::log10 (num) - 10.0 * std::log10 (den);
    }
}

} // namespace fitting
