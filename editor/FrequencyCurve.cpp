/*
 * Draws the combined magnitude response of the match EQ's learned bands, each scaled by the
 * amount, over ten octaves from 20 Hz and ±24 dB. Band parameter listeners only raise an atomic
 * flag. The timer polls that flag and also refreshes every refreshTicks ticks, and updateCurve
 * rebuilds the closed path. An unscaled paint blits a cached raster of the filled path; a scaled
 * paint fills the path directly.
 */
#include "editor/FrequencyCurve.h"

#include "editor/Palette.h"
#include "engine/ParameterIds.h"

#include <cmath>
#include <utility>

namespace
{
constexpr double lowestFrequency = 20.0;
constexpr double octavesShown = 10.0;
constexpr float rangeDb = 24.0f;
constexpr float floorDb = -100.0f;
constexpr float highestBandFraction = 0.49f;   // of the sample rate
constexpr float lowestQ = 0.01f, highestQ = 10.0f;

// Even indices give a band's frequency and odd ones its gain, so 0 and 1 name band 1, 2 and 3 band
// 2, and 2 * numBands indices cover every band.
juce::String bandParameterId (int index)
{
    const int band = index / 2 + 1;
    return index % 2 == 0 ? paramIds::bandFreq (band) : paramIds::bandGain (band);
}
} // namespace

FrequencyCurve::FrequencyCurve (LarimenProcessor& processor)
    : audioProcessor (processor),
      coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)
{
    frequencies.resize ((size_t) numPoints);
    // Point i sits at 20 * 2^(10 i / numPoints) Hz, evenly spaced in octaves across the ten shown.
    for (int i = 0; i < numPoints; ++i)
        frequencies[(size_t) i] = lowestFrequency * std::pow (2.0, (double) i / (0.1 * numPoints));

    // updateCurve clamps this copy below half the sample rate, while frequencies keeps the x
    // positions.
    evaluationFrequencies = frequencies;
    for (auto& magnitudes : bandMagnitudes)
        magnitudes.assign ((size_t) numPoints, 1.0);
    totalMagnitude.assign ((size_t) numPoints, 1.0);
    curvePath.preallocateSpace (3 * numPoints + 8);

    for (int i = 0; i < 2 * paramIds::numBands; ++i)
        audioProcessor.apvts.addParameterListener (bandParameterId (i), this);

    // Each appearance drops any pending change and computes at once, rather than waiting up to
    // refreshTicks ticks.
    timerWhileShowing.onShown = [this]
    {
        parametersChanged.store (false);
        ticksSinceRefresh = 0;
        updateCurve();
    };
}

FrequencyCurve::~FrequencyCurve()
{
    stopTimer();
    for (int i = 0; i < 2 * paramIds::numBands; ++i)
        audioProcessor.apvts.removeParameterListener (bandParameterId (i), this);
}

void FrequencyCurve::parameterChanged (const juce::String&, float)
{
    // Parameter listeners run on whichever thread set the value, so the work is left to the timer
    // on the message thread.
    parametersChanged.store (true);
}

void FrequencyCurve::timerCallback()
{
    const bool changed = parametersChanged.exchange (false);
    // A change refreshes on the next tick. Otherwise a periodic refresh still picks up learn
    // state, amount and rate, which notify no listener here.
    if (++ticksSinceRefresh < refreshTicks && ! changed)
        return;

    ticksSinceRefresh = 0;
    if (isVisible())
        updateCurve();
}

void FrequencyCurve::updateCurve()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The negated test also rejects NaN sizes, and a zero-sized component keeps its old path.
    if (! (w > 0.0f) || ! (h > 0.0f))
        return;

    std::fill (totalMagnitude.begin(), totalMagnitude.end(), 1.0);

    // The processor's own rate is atomic; the engine's copy is written on the host's thread.
    const double sampleRate = audioProcessor.currentSampleRate.load();
    auto& matchEq = audioProcessor.matchEq;

    // An emptied path makes paint draw nothing until a match is learned.
    if (matchEq.learnState.load() != LearnState::learned || ! (sampleRate > 0.0))
    {
        curvePath.clear();
        repaint();
        return;
    }

    // The grid reaches about 20.2 kHz; a response is only defined up to half the sample rate, so
    // the points above it are evaluated just below it (their x positions stay).
    const double highestEvaluated = std::nextafter (0.5 * sampleRate, 0.0);
    for (size_t i = 0; i < frequencies.size(); ++i)
        evaluationFrequencies[i] = std::min (frequencies[i], highestEvaluated);

    const auto bands = matchEq.getBands();
    const float depth = matchEq.amount.load();
    // At 44100 Hz this is 21609 Hz.
    const float highestBand = (float) (highestBandFraction * sampleRate);

    for (size_t i = 0; i < bandMagnitudes.size(); ++i)
    {
        // A band without a usable gain draws flat; gains at or below -100 dB count as -100 dB,
        // since the peak filter needs a factor above zero.
        float g = depth * bands.gainDb[i];
        if (! std::isfinite (g))
            g = 0.0f;
        // For example, a gain of 6 dB gives about 1.995, and -120 dB gives 10^-5.
        const float factor = g > floorDb ? std::pow (10.0f, 0.05f * g) : std::pow (10.0f, 0.05f * floorDb);

        float f = bands.freqHz[i];
        // A NaN fails the comparison and passes through std::min, so the check below catches it.
        f = f < 20.0f ? 20.0f : std::min (f, highestBand);
        if (! std::isfinite (f))
            f = 20.0f;

        float q = bands.q[i];
        q = std::isfinite (q) ? juce::jlimit (lowestQ, highestQ, q) : highestQ;

        coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (sampleRate, f, q, factor);
        auto& magnitudes = bandMagnitudes[i];
        coefficients.getMagnitudeForFrequencyArray (evaluationFrequencies.data(), magnitudes.data(),
                                                    magnitudes.size(), sampleRate);

        // Multiplying the magnitudes adds the bands in dB.
        for (size_t k = 0; k < totalMagnitude.size(); ++k)
            totalMagnitude[k] *= magnitudes[k];
    }

    curvePath.clear();
    // The path starts at 0 dB on the left edge, and point 0 is skipped because its x is 0.
    curvePath.startNewSubPath (0.0f, h / 2.0f);
    for (size_t k = 1; k < frequencies.size(); ++k)
    {
        // For example, 1000 Hz is log2(50) ≈ 5.64 octaves, so x ≈ 0.564 w.
        const float x = (std::log ((float) frequencies[k] / (float) lowestFrequency) / std::log (2.0f))
                        / (float) octavesShown * w;
        const auto m = (float) totalMagnitude[k];
        const float level = m > 0.0f && std::isfinite (m) ? std::max (floorDb, 20.0f * std::log10 (m)) : floorDb;
        // +24 dB maps to -0.5, 0 dB to h/2 - 0.5, and -24 dB to h - 0.5. Lower levels fall below
        // the component.
        const float y = (1.0f - (level + rangeDb) / (2.0f * rangeDb)) * h - 0.5f;
        curvePath.lineTo (x, y);
    }
    // Closing along the 0 dB line makes the fill the area between the curve and the centre.
    curvePath.lineTo (w, h / 2.0f);
    curvePath.lineTo (0.0f, h / 2.0f);
    curvePath.closeSubPath();
    layerStale = true;

    repaint();
}

void FrequencyCurve::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    fillGradient = juce::ColourGradient (palette::darkRed16, w / 2.0f, h / 2.0f, palette::rose60, 0.0f, 0.0f, true);
    layerStale = true;
    // Positions depend on the size, so the path is rebuilt.
    updateCurve();
}

void FrequencyCurve::paint (juce::Graphics& g)
{
    if (curvePath.isEmpty())
        return;

    // A scaled context fills the path itself, for the sharpness its pixels allow.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        fillCurve (g);
        return;
    }

    // std::exchange clears the flag while testing it, and a size mismatch forces a new image.
    if (std::exchange (layerStale, false) || layer.getBounds() != getLocalBounds())
    {
        if (layer.getBounds() != getLocalBounds())
            layer = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
        else
            layer.clear (layerArea);
        layerArea = curvePath.getBounds().getSmallestIntegerContainer().expanded (1).getIntersection (layer.getBounds());
        juce::Graphics layerGraphics (layer);
        fillCurve (layerGraphics);
    }
    // The layer already carries its alpha, so it is blitted at full opacity whatever the context
    // holds.
    g.setOpacity (1.0f);
    g.drawImageAt (layer.getClippedImage (layerArea), layerArea.getX(), layerArea.getY());
}

void FrequencyCurve::fillCurve (juce::Graphics& g) const
{
    // Stretching the fill turns the gradient's circle into a wide, flat ellipse round 0 dB.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    juce::FillType fill (fillGradient);
    // The centre (w/2, h/2) maps to itself, while the outer point (0, 0) maps to (-w/2, 0.4 h).
    fill.transform = juce::AffineTransform (2.0f, 0.0f, -0.5f * w, 0.0f, 0.2f, 0.4f * h);
    g.setFillType (fill);
    g.fillPath (curvePath);
}
