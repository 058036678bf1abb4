/*
 * Builds mono float test signals from closed-form formulas and seeded std::mt19937 generators, so
 * the same seed and arguments repeat the same samples. Richer generators are built from simpler
 * ones: pinkNoise filters whiteNoise, and speechLike lays voiced syllables, optional sibilant
 * bursts and pauses over a noise floor. shownVoice only fills a SpeechOptions for speechLike.
 * concat, mix, rms, peak and toDb combine or measure the results.
 */
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testsignals
{
namespace
{
constexpr double twoPi = 6.283185307179586;
}

std::vector<float> silence (int numSamples) { return std::vector<float> ((size_t) numSamples, 0.0f); }

std::vector<float> constant (int numSamples, float value) { return std::vector<float> ((size_t) numSamples, value); }

std::vector<float> sine (int numSamples, double sampleRate, double frequencyHz, float amplitude, double phase)
{
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (twoPi * frequencyHz * i / sampleRate + phase);
    return out;
}

std::vector<float> impulse (int numSamples, int position, float amplitude)
{
    auto out = silence (numSamples);
    // A position outside the signal leaves plain silence.
    if (position >= 0 && position < numSamples)
        out[(size_t) position] = amplitude;
    return out;
}

std::vector<float> whiteNoise (int numSamples, float amplitude, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> out ((size_t) numSamples);
    for (auto& x : out)
        x = amplitude * dist (rng);
    return out;
}

std::vector<float> pinkNoise (int numSamples, float amplitude, std::uint32_t seed)
{
    // Paul Kellet's economy filter over white noise.
    auto white = whiteNoise (numSamples, 1.0f, seed);
    // The three filter states carry over from sample to sample and start at zero, so the output
    // settles in over the first samples.
    float b0 = 0, b1 = 0, b2 = 0;
    std::vector<float> out ((size_t) numSamples);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float w = white[i];
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        out[i] = (b0 + b1 + b2 + w * 0.1848f) * 0.25f * amplitude;
    }
    return out;
}

std::vector<float> harmonicVoice (int numSamples, double sampleRate, double f0, float amplitude)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    // Harmonics reach up to 4 kHz: f0 of 200 gives 20 harmonics, and an f0 above 4 kHz still keeps
    // the fundamental.
    const int harmonics = std::max (1, (int) (4000.0 / f0));
    // norm is the sum of the 1/h weights, which bounds the peak by amplitude: for 3 harmonics it
    // is 1 + 0.5 + 0.333 = 1.833.
    double norm = 0.0;
    for (int h = 1; h <= harmonics; ++h)
        norm += 1.0 / h;
    for (int i = 0; i < numSamples; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (twoPi * f0 * h * i / sampleRate) / h;
        out[(size_t) i] = amplitude * (float) (v / norm);
    }
    return out;
}

std::vector<float> speechLike (int numSamples, double sampleRate, const SpeechOptions& o)
{
    // One generator feeds both the noise floor and the sibilants, and the floor draws numSamples
    // values first. A different length therefore changes the sibilant noise too.
    std::mt19937 rng (o.seed);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    std::vector<float> out ((size_t) numSamples, 0.0f);

    // Background noise floor everywhere.
    for (auto& x : out)
        x = o.noiseFloor * uni (rng);

    // Durations are at least one sample, so the loop always advances.
    const int syllable = std::max (1, (int) (o.syllableSeconds * sampleRate));
    const int pause = std::max (1, (int) (o.pauseSeconds * sampleRate));
    const int sibilant = syllable / 2;
    int pos = 0, index = 0;
    double phase = 0.0;
    float hpState = 0.0f, hpPrev = 0.0f;

    while (pos < numSamples)
    {
        // The pitch changes per syllable and stays within pitchSpread of f0: with the defaults,
        // 140 Hz swings between about 128.8 and 151.2 Hz.
        const double f0 = o.f0 * (1.0 + o.pitchSpread * std::sin (index * 1.3));
        const int harmonics = std::max (1, (int) (5000.0 / f0));
        // weights is indexed from 1, and slot 0 is unused.
        std::vector<double> weights ((size_t) harmonics + 1);
        for (int h = 1; h <= harmonics; ++h)
            weights[(size_t) h] = 1.0 / std::pow ((double) h, o.harmonicTilt);
        for (int i = 0; i < syllable && pos + i < numSamples; ++i)
        {
            // A half-sine envelope that is zero at the syllable's start and end, so syllables fade
            // in and out.
            const double env = std::sin (3.141592653589793 * i / syllable);
            // phase carries across syllables, so a change of pitch does not jump the waveform.
            phase += twoPi * f0 / sampleRate;
            double v = 0.0;
            for (int h = 1; h <= harmonics; ++h)
                v += std::sin (phase * h) * weights[(size_t) h];
            // The voice is added rather than written, so the noise floor stays beneath it; a
            // syllable cut off by the end stops at numSamples.
            out[(size_t) (pos + i)] += o.voiceAmplitude * (float) (0.5 * env * v);
        }
        pos += syllable;

        // With sibilantEvery 3, syllables 2, 5 and 8 (counting from 0) are followed by a burst; 0
        // or less turns bursts off.
        if (o.sibilantEvery > 0 && index % o.sibilantEvery == o.sibilantEvery - 1)
        {
            for (int i = 0; i < sibilant && pos + i < numSamples; ++i)
            {
                // First-order high-pass of white noise, then a second difference: energy sits
                // mostly above 4 kHz.
                const float w = uni (rng);
                // hpState and hpPrev carry over from one burst to the next.
                hpState = 0.5f * (hpState + w - hpPrev);
                hpPrev = w;
                const double env = std::sin (3.141592653589793 * i / sibilant);
                out[(size_t) (pos + i)] += o.sibilantAmplitude * (float) env * hpState * 2.0f;
            }
            pos += sibilant;
        }
        // The pause follows the syllable and its sibilant, if any.
        pos += pause;
        ++index;
    }
    return out;
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    // Only the shorter length is summed: samples of a past the end of b keep their values, and
    // samples of b past the end of a are dropped.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

float rms (const float* samples, int numSamples)
{
    // Zero or negative length gives 0; the sum is kept in double so that long signals keep their
    // precision.
    if (numSamples <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * samples[i];
    return (float) std::sqrt (sum / numSamples);
}

float peak (const float* samples, int numSamples)
{
    float p = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        p = std::max (p, std::abs (samples[i]));
    return p;
}

// The floor at 1e-20 keeps silence from giving minus infinity: 0 maps to -400 dB.
float toDb (float linear) { return 20.0f * std::log10 (std::max (linear, 1e-20f)); }

SpeechOptions shownVoice (std::uint32_t seed)
{
    // Fields not set here, such as sibilantEvery, keep their SpeechOptions defaults.
    SpeechOptions o;
    o.seed = seed;
    o.f0 = 130.0;
    o.harmonicTilt = 0.5;
    o.pitchSpread = 0.3;
    o.syllableSeconds = 0.3;
    o.pauseSeconds = 0.3;
    o.voiceAmplitude = 0.15f;
    o.sibilantAmplitude = 0.12f;
    o.noiseFloor = 0.003f;
    return o;
}
} // namespace testsignals
