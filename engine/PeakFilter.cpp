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
    statesBeforeCascade = states;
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
    processChannels (block, 0, (int) block.getNumChannels());
}

void PeakFilter::processChannels (const juce::dsp::AudioBlock<float>& block, int firstChannel, int endChannel)
{
    const auto channels = juce::jmin (endChannel, (int) block.getNumChannels(), (int) states.size());
    const auto n = (int) block.getNumSamples();

    for (int ch = juce::jmax (0, firstChannel); ch < channels; ++ch)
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

//==============================================================================
namespace
{
using Lanes = juce::dsp::SIMDRegister<float>;
constexpr int laneCount = (int) Lanes::SIMDNumElements;
constexpr int maxCascadeBands = 16;
constexpr int cascadeBands = 10; // the match EQ's count, for which the full pipeline is unrolled

// Steps [from, to) of the skewed cascade, at which every band has a sample: the same work as the
// general step loop, with the band count known, so the bands' states can stay in registers.
// Returns the first step after them.
template <int numBands>
int runFullPipeline (int from, int to, const float* x, float* const* io, int used, Lanes* ic1, Lanes* ic2,
                     Lanes* waiting, const Lanes* a1, const Lanes* a2, const Lanes* a3, const Lanes* m1)
{
    constexpr auto count = (size_t) numBands;
    const auto two = Lanes::expand (2.0f);
    Lanes s1[count], s2[count], in[count];
    for (int b = 0; b < numBands; ++b)
    {
        s1[b] = ic1[b];
        s2[b] = ic2[b];
        in[b] = waiting[b];
    }

    alignas (sizeof (Lanes)) float lane[laneCount];

    for (int step = from; step < to; ++step)
    {
        in[0] = Lanes::fromRawArray (x + step * laneCount);
        Lanes out[count];

        for (int b = numBands - 1; b >= 0; --b)
        {
            const auto y = in[b];
            const auto v3 = y - s2[b];
            const auto v1 = a1[b] * s1[b] + a2[b] * v3;
            const auto v2 = s2[b] + a2[b] * s1[b] + a3[b] * v3;
            s1[b] = two * v1 - s1[b];
            s2[b] = two * v2 - s2[b];
            out[b] = y + m1[b] * v1;
        }

        for (int b = numBands - 1; b > 0; --b)
            in[b] = out[b - 1];

        out[numBands - 1].copyToRawArray (lane);
        const int i = step - (numBands - 1);
        for (int c = 0; c < used; ++c)
            io[c][i] = lane[c];
    }

    for (int b = 0; b < numBands; ++b)
    {
        ic1[b] = s1[b];
        ic2[b] = s2[b];
        waiting[b] = in[b];
    }

    return to;
}
} // namespace

void PeakFilter::CascadeScratch::prepare (int maxBlockSize)
{
    samples = juce::jmax (1, maxBlockSize);
    storage.assign ((size_t) (samples * laneCount + laneCount), 0.0f);
}

float* PeakFilter::CascadeScratch::interleaved() noexcept
{
    return juce::snapPointerToAlignment (storage.data(), sizeof (Lanes));
}

void PeakFilter::processCascade (PeakFilter* bands, int numBands, const juce::dsp::AudioBlock<float>& block,
                                 CascadeScratch& scratch)
{
    if (numBands <= 0)
        return;

    const auto channels = juce::jmin ((int) block.getNumChannels(), (int) bands[0].states.size());
    const auto n = (int) block.getNumSamples();

    if (numBands > maxCascadeBands || scratch.capacity() <= 0)
    {
        for (int b = 0; b < numBands; ++b)
            bands[b].process (block);
        return;
    }

    Lanes a1[maxCascadeBands], a2[maxCascadeBands], a3[maxCascadeBands], m1[maxCascadeBands];
    const auto two = Lanes::expand (2.0f);

    for (int b = 0; b < numBands; ++b)
    {
        a1[b] = Lanes::expand (bands[b].a1);
        a2[b] = Lanes::expand (bands[b].a2);
        a3[b] = Lanes::expand (bands[b].a3);
        m1[b] = Lanes::expand (bands[b].m1);
    }

    auto* x = scratch.interleaved();
    alignas (sizeof (Lanes)) float lane[laneCount];

    for (int first = 0; first < channels; first += laneCount)
    {
        const auto used = juce::jmin (laneCount, channels - first);

        for (int start = 0; start < n; start += scratch.capacity())
        {
            const auto length = juce::jmin (scratch.capacity(), n - start);
            float* io[laneCount] = {};

            for (int c = 0; c < used; ++c)
                io[c] = block.getChannelPointer ((size_t) (first + c)) + start;

            // The chunk's input, interleaved: one register of channels per sample. Unused lanes
            // carry zeros through the bands and are never written back.
            for (int i = 0; i < length; ++i)
                for (int c = 0; c < laneCount; ++c)
                    x[i * laneCount + c] = c < used ? io[c][i] : 0.0f;

            Lanes ic1[maxCascadeBands], ic2[maxCascadeBands];

            for (int b = 0; b < numBands; ++b)
            {
                for (int c = 0; c < laneCount; ++c)
                    lane[c] = c < used ? bands[b].states[(size_t) (first + c)].ic1 : 0.0f;
                ic1[b] = Lanes::fromRawArray (lane);

                for (int c = 0; c < laneCount; ++c)
                    lane[c] = c < used ? bands[b].states[(size_t) (first + c)].ic2 : 0.0f;
                ic2[b] = Lanes::fromRawArray (lane);

                for (int c = 0; c < used; ++c)
                    bands[b].statesBeforeCascade[(size_t) (first + c)] = bands[b].states[(size_t) (first + c)];
            }

            // Skewed: at step s band b works on sample s - b, taking what band b - 1 left at the
            // step before. The bands of one step depend on nothing of each other, so their
            // recursions run in parallel; each band still sees its samples in order. Bands are
            // visited from the last, so that each takes its input before the band ahead of it
            // hands on the next one.
            Lanes waiting[maxCascadeBands];

            // One band's work at one step: takes its input, hands its output on.
            auto bandStep = [&] (int b, int step)
            {
                const int i = step - b;
                const auto y = b == 0 ? Lanes::fromRawArray (x + i * laneCount) : waiting[b];
                const auto v3 = y - ic2[b];
                const auto v1 = a1[b] * ic1[b] + a2[b] * v3;
                const auto v2 = ic2[b] + a2[b] * ic1[b] + a3[b] * v3;
                ic1[b] = two * v1 - ic1[b];
                ic2[b] = two * v2 - ic2[b];
                const auto out = y + m1[b] * v1;

                if (b + 1 < numBands)
                {
                    waiting[b + 1] = out;
                }
                else
                {
                    out.copyToRawArray (lane);
                    for (int c = 0; c < used; ++c)
                        io[c][i] = lane[c];
                }
            };

            // The pipeline filling, then full (every band busy), then draining.
            const int steps = length + numBands - 1;
            const int fullFrom = numBands - 1, fullTo = length; // steps at which all bands have a sample

            for (int step = 0; step < steps; ++step)
            {
                if (step == fullFrom && numBands == cascadeBands && fullTo > fullFrom)
                {
                    step = runFullPipeline<cascadeBands> (fullFrom, fullTo, x, io, used, ic1, ic2, waiting, a1, a2, a3, m1);
                    if (step >= steps)
                        break;
                }

                const int lastBand = juce::jmin (numBands - 1, step);
                const int firstBand = juce::jmax (0, step - (length - 1));

                for (int b = lastBand; b >= firstBand; --b)
                    bandStep (b, step);
            }

            bool finite = true;

            for (int b = 0; b < numBands; ++b)
            {
                alignas (sizeof (Lanes)) float s1[laneCount], s2[laneCount];
                ic1[b].copyToRawArray (s1);
                ic2[b].copyToRawArray (s2);

                for (int c = 0; c < used; ++c)
                {
                    bands[b].states[(size_t) (first + c)] = { s1[c], s2[c] };
                    finite = finite && std::isfinite (s1[c]) && std::isfinite (s2[c]);
                }
            }

            if (finite)
                continue;

            // A band blew up somewhere in the chunk: the band-by-band path knows where to silence
            // it, so the chunk is run again that way from its input and its states.
            for (int b = 0; b < numBands; ++b)
                for (int c = 0; c < used; ++c)
                    bands[b].states[(size_t) (first + c)] = bands[b].statesBeforeCascade[(size_t) (first + c)];

            for (int i = 0; i < length; ++i)
                for (int c = 0; c < used; ++c)
                    io[c][i] = x[i * laneCount + c];

            for (int b = 0; b < numBands; ++b)
                bands[b].processChannels (block.getSubBlock ((size_t) start, (size_t) length), first, first + used);
        }
    }
}
