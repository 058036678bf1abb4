#include "editor/EQSpectrumAnalyzer.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
constexpr float lowestFrequency = 20.0f;
constexpr float octavesShown = 10.0f;
constexpr float floorDb = -60.0f;
constexpr float topDb = 6.0f;
constexpr int resizeDataTicks = 5;
constexpr int reservedCoordinates = 4096;
constexpr float bottomOutside = 800.0f;   // the fills close well below the component
constexpr float glowCornerRadius = 70.0f, spectrumCornerRadius = 25.0f, smoothedCornerRadius = 30.0f;
} // namespace

EQSpectrumAnalyzer::EQSpectrumAnalyzer (LarimenProcessor& processor)
    : audioProcessor (processor),
      binGroups ((size_t) numBins)
{
    setPaintingIsUnclipped (true);
    setInterceptsMouseClicks (false, false);
    averager.clear();

    {
        const juce::ScopedLock sl (lock);
        smoothedPath.preallocateSpace (reservedCoordinates);
        spectrumPath.preallocateSpace (reservedCoordinates);
    }

    timerWhileShowing.onShown = [this] { startFeed(); };
    timerWhileShowing.onHidden = [this] { audioProcessor.setAnalyzerEnabled (false); };
}

EQSpectrumAnalyzer::~EQSpectrumAnalyzer()
{
    if (isTimerRunning())
        audioProcessor.setAnalyzerEnabled (false);
    stopTimer();
}

// Switching the feed on empties the processor's ring, so the first frame after the spectrum
// appears is made of audio played after that.
void EQSpectrumAnalyzer::startFeed()
{
    forgetFrames();
    audioProcessor.analyzerHasNewData = false;   // nothing is written while the feed is off
    audioProcessor.setAnalyzerEnabled (true);
}

// Back to the state of a view that has seen no audio: no frames averaged, no curves.
void EQSpectrumAnalyzer::forgetFrames()
{
    const juce::ScopedLock sl (lock);
    averager.clear();
    averagerIndex = 1;
    smoothedLevels.clear();
    for (auto* path : { &spectrumPath, &smoothedPath, &glowPath, &spectrumFill, &smoothedFill })
        path->clear();
    underLayerStale = true;
}

void EQSpectrumAnalyzer::timerCallback()
{
    if (! isVisible() || ! audioProcessor.analyzerHasNewData.load())
        return;

    // A new rate moves every bin to another column: the groups are rebuilt as after a resize.
    if (mapCountdown == 0 && audioProcessor.currentSampleRate.load() != binGroupsSampleRate)
        mapCountdown = resizeDataTicks;

    // After a resize the groups wait a few data ticks before they are rebuilt for the new width.
    if (mapCountdown > 0)
    {
        if (--mapCountdown == 0)
            rebuildBinGroups();
        return;
    }

    processFifo();
    audioProcessor.analyzerHasNewData.exchange (false);

    // The paths change only with new data; repaints that other components cause only fill them.
    buildPaths();
    repaint();
}

void EQSpectrumAnalyzer::rebuildBinGroups()
{
    binGroupsSampleRate = audioProcessor.currentSampleRate.load();
    const auto sampleRate = (float) binGroupsSampleRate;
    const auto pixelsPerOctave = (float) getWidth() / octavesShown;

    numBinGroups = 0;
    int bin = 0, x = 0;

    while (bin < numBins)
    {
        auto& group = binGroups[(size_t) numBinGroups];
        group.firstBin = bin;
        group.x = x;

        int pixel = x;
        while (bin < numBins)
        {
            ++bin;
            const float octaves = std::log ((float) bin * sampleRate / (float) fftSize / lowestFrequency) / std::log (2.0f);
            pixel = octaves > 0.0f ? juce::roundToInt (octaves * pixelsPerOctave + 0.5f) : 0;
            if (pixel > x)
                break;
        }

        group.lastBin = bin - 1;
        ++numBinGroups;
        x = pixel;
    }
}

void EQSpectrumAnalyzer::processFifo()
{
    if (! isVisible())
        return;

    // A host preparing on its own thread may be resizing the ring: then nothing is read this tick.
    const juce::SpinLock::ScopedTryLockType ringLock (audioProcessor.analyzerRingLock);
    if (! ringLock.isLocked())
        return;

    auto& fifo = audioProcessor.analyzerFifo;
    const auto& source = audioProcessor.analyzerBuffer;

    while (fifo.getNumReady() >= fftSize)
    {
        fftBuffer.clear();

        int start1, size1, start2, size2;
        fifo.prepareToRead (fftSize, start1, size1, start2, size2);
        if (size1 + size2 < fftSize)
            break;

        if (size1 > 0)
            fftBuffer.copyFrom (0, 0, source, 0, start1, size1);
        if (size2 > 0)
            fftBuffer.copyFrom (0, size1, source, 0, start2, size2);

        // Frames overlap by half.
        fifo.finishedRead (fftSize / 2);

        auto* data = fftBuffer.getWritePointer (0);
        window.multiplyWithWindowingTable (data, (size_t) fftSize);
        fft.performFrequencyOnlyForwardTransform (data);

        const juce::ScopedLock sl (lock);
        averager.addFrom (0, 0, averager, averagerIndex, 0, numBins, -1.0f);
        averager.copyFrom (averagerIndex, 0, data, numBins, 1.0f / (float) (averagedFrames * numBins));
        averager.addFrom (0, 0, averager, averagerIndex, 0, numBins);
        averagerIndex = averagerIndex % averagedFrames + 1;
    }
}

float EQSpectrumAnalyzer::groupLevelDb (const BinGroup& group) const
{
    const auto* sums = averager.getReadPointer (0);
    float peak = 0.0f;
    for (int bin = group.firstBin; bin <= group.lastBin; ++bin)
        peak = std::max (peak, sums[bin]);

    // Samples that are not finite read as no signal rather than as coordinates off to infinity.
    if (! std::isfinite (peak))
        return floorDb;
    return peak > 0.0f ? std::max (floorDb, 20.0f * std::log10 (peak)) : floorDb;
}

float EQSpectrumAnalyzer::levelDbAt (int x) const
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < numBinGroups; ++i)
        if (binGroups[(size_t) i].x == x)
            return groupLevelDb (binGroups[(size_t) i]);
    return floorDb;
}

void EQSpectrumAnalyzer::buildPaths()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    const juce::ScopedLock sl (lock);

    spectrumPath.clear();
    smoothedPath.clear();
    spectrumPath.startNewSubPath (w, bottomOutside);
    smoothedPath.startNewSubPath (w, bottomOutside);

    // A change of the group count starts the smoothed curve from the top.
    if ((int) smoothedLevels.size() != numBinGroups)
        smoothedLevels.assign ((size_t) numBinGroups, 0.0f);

    for (int i = numBinGroups - 1; i >= 0; --i)
    {
        const auto& group = binGroups[(size_t) i];
        const float level = groupLevelDb (group);
        const float y = (level - floorDb) * (0.0f - h) / (topDb - floorDb) + h + 0.5f;

        auto& smoothed = smoothedLevels[(size_t) i];
        smoothed = (2.0f * smoothed + y) / 3.0f;

        spectrumPath.lineTo ((float) group.x, y);
        smoothedPath.lineTo ((float) group.x, smoothed);
    }

    // Filled, each path is the area under its curve, closed well below the component.
    spectrumPath.lineTo (-w, h);
    smoothedPath.lineTo (-w, h);

    glowPath.clear();
    glowStroke.createStrokedPath (glowPath, spectrumPath.createPathWithRoundedCorners (glowCornerRadius),
                                  juce::AffineTransform(), 1.0f);
    spectrumFill = spectrumPath.createPathWithRoundedCorners (spectrumCornerRadius);
    smoothedFill = smoothedPath.createPathWithRoundedCorners (smoothedCornerRadius);

    underLayerStale = true;
    if (paintedSinceLastFrame)
        renderUnderLayer();
    paintedSinceLastFrame = false;
}

// The glow is a wide stroke of a jagged curve: its outline crosses itself many times per row, so
// rasterising it costs more than all the rest of the paint. It and the faint spectrum fill over
// it change only with new data, so they are rasterised here, once per frame of data, into a
// layer at the scale of the last paint. Called with the lock held.
void EQSpectrumAnalyzer::renderUnderLayer()
{
    underLayerStale = false;
    const int layerWidth = std::max (1, juce::roundToInt ((float) getWidth() * underLayerScale));
    const int layerHeight = std::max (1, juce::roundToInt ((float) getHeight() * underLayerScale));

    if (! underLayer.isValid() || underLayer.getWidth() != layerWidth || underLayer.getHeight() != layerHeight)
        underLayer = juce::Image (juce::Image::ARGB, layerWidth, layerHeight, true);
    else
        underLayer.clear (underLayerContent);

    // Only the part that holds the two shapes is cleared and blitted: above the glow the layer
    // stays transparent, and a transparent pixel blends to no change.
    const auto shapes = glowPath.getBounds().getUnion (spectrumFill.getBounds());
    underLayerContent = (shapes * underLayerScale).getSmallestIntegerContainer().expanded (1)
                            .getIntersection (underLayer.getBounds());

    juce::Graphics layer (underLayer);
    layer.reduceClipRegion (underLayerContent);
    layer.addTransform (juce::AffineTransform::scale (underLayerScale));
    layer.setColour (palette::darkRed16);
    layer.fillPath (glowPath);
    layer.setColour (palette::darkRed01);
    layer.fillPath (spectrumFill);
}

void EQSpectrumAnalyzer::paint (juce::Graphics& g)
{
    if (! isVisible() || mapCountdown > 0)
        return;

    const juce::ScopedLock sl (lock);
    if (smoothedFill.isEmpty())
        return;

    paintedSinceLastFrame = true;

    // A paint at another display scale rasterises the layer again, for a sharp glow there too.
    const float scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (underLayerStale || scale != underLayerScale || ! underLayer.isValid())
    {
        underLayerScale = scale;
        renderUnderLayer();
    }

    // One layer pixel per device pixel, at full opacity whatever colour the context holds.
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOpacity (1.0f);
        g.reduceClipRegion ((underLayerContent.toFloat() / underLayerScale).getSmallestIntegerContainer());
        g.drawImageTransformed (underLayer, juce::AffineTransform::scale (1.0f / underLayerScale));
    }

    g.setGradientFill (fillGradient);
    g.fillPath (smoothedFill);
}

void EQSpectrumAnalyzer::resized()
{
    mapCountdown = resizeDataTicks;
    {
        const juce::ScopedLock sl (lock);
        glowPath.clear();
        spectrumFill.clear();
        smoothedFill.clear();
        underLayer = {};
        underLayerStale = true;
    }

    const double w = getWidth(), h = getHeight();
    fillGradient = juce::ColourGradient (palette::paleRose99, (float) (w / 2.0), (float) (h * 0.3),
                                         palette::darkRed01, (float) (w / 2.0), (float) (h * 0.9), false);
}
