#include "engine/PeakFilter.h"

#include <cmath>
#include <complex>

double PeakFilter::magnitudeDb (const Settings& settings, double frequencyHz)
{
    // The bell as a biquad: the same transfer function as the state-variable form.
    const double pi = juce::MathConstants<double>::pi;
    const double a = std::sqrt ((double) settings.gainFactor);
    const double w0 = 2.0 * pi * (double) settings.frequencyHz / settings.sampleRate;
    const double alpha = std::sin (w0) / (2.0 * (double) settings.q);
    const double c = -2.0 * std::cos (w0);
    const auto z1 = std::polar (1.0, -2.0 * pi * frequencyHz / settings.sampleRate);
    const auto z2 = z1 * z1;
    const auto num = (1.0 + alpha * a) + c * z1 + (1.0 - alpha * a) * z2;
    const auto den = (1.0 + alpha / a) + c * z1 + (1.0 - alpha / a) * z2;
    return 20.0 * std::log10 (std::abs (num) / std::abs (den));
}

void PeakFilter::prepare (int numChannels)
{
    states.assign ((size_t) juce::jmax (0, numChannels), State {});
}

void PeakFilter::reset()
{
    std::fill (states.begin(), states.end(), State {});
}

void PeakFilter::setSettings (const Settings& newSettings)
{
    settings = newSettings;

    // The analogue bell (s^2 + s A/Q + 1) / (s^2 + s / (A Q) + 1), pre-warped at its centre.
    const double a = std::sqrt ((double) settings.gainFactor);
    const double g = std::tan (juce::MathConstants<double>::pi * (double) settings.frequencyHz / settings.sampleRate);
    const double k = 1.0 / ((double) settings.q * a);
    const double d1 = 1.0 / (1.0 + g * (g + k));

    a1 = (float) d1;
    a2 = (float) (g * d1);
    a3 = (float) (g * g * d1);
    m1 = (float) (k * (a * a - 1.0));
}

void PeakFilter::process (const juce::dsp::AudioBlock<float>& block)
{
    const auto channels = juce::jmin ((int) block.getNumChannels(), (int) states.size());
    const auto n = (int) block.getNumSamples();

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* x = block.getChannelPointer ((size_t) ch);
        auto s = states[(size_t) ch];

        for (int i = 0; i < n; ++i)
        {
            const float v3 = x[i] - s.ic2;
            const float v1 = a1 * s.ic1 + a2 * v3;
            const float v2 = s.ic2 + a2 * s.ic1 + a3 * v3;
            s.ic1 = 2.0f * v1 - s.ic1;
            s.ic2 = 2.0f * v2 - s.ic2;
            x[i] += m1 * v1;
        }

        if (! std::isfinite (s.ic1) || ! std::isfinite (s.ic2))
        {
            s = State {};
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i]))
                    x[i] = 0.0f;
        }

        states[(size_t) ch] = s;
    }
}
