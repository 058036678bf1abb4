#pragma once

#include "editor/TimerWhileShowing.h"
#include "engine/LarimenProcessor.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// A run of consecutive FFT bins drawn in one pixel column.
struct BinGroup
{
    int firstBin = 0;
    int lastBin = 0;   // inclusive
    int x = 0;
};

// The spectrum of the processed signal, read from the processor's analyser feed: a 4096-point
// transform every 2048 samples, averaged over the last four frames, drawn as a smoothed filled
// curve over a faint glow of the unsmoothed one. Only while the spectrum is on screen (the panel
// open, the window shown) does the processor feed it and does it transform anything; each time it
// appears again it starts from an emptied feed, so nothing from before is shown as new.
class EQSpectrumAnalyzer : public juce::Component,
                           public juce::Timer
{
public:
    explicit EQSpectrumAnalyzer (LarimenProcessor& processor);
    ~EQSpectrumAnalyzer() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The averaged level in dB that the column at pixel x shows (-60 where no group sits).
    float levelDbAt (int x) const;

    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int timerIntervalMs = 33;
    static constexpr int averagedFrames = 4;

private:
    void startFeed();
    void forgetFrames();
    void rebuildBinGroups();
    void processFifo();
    void buildPaths();
    void renderUnderLayer();
    float groupLevelDb (const BinGroup& group) const;

    LarimenProcessor& audioProcessor;
    juce::ColourGradient fillGradient;
    int mapCountdown = 0;
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };
    juce::AudioBuffer<float> fftBuffer { 1, 2 * fftSize };
    juce::AudioBuffer<float> averager { averagedFrames + 1, numBins };
    int averagerIndex = 1;
    juce::Path smoothedPath, spectrumPath, glowPath;
    juce::Path spectrumFill, smoothedFill;   // the two curves with their corners rounded
    juce::PathStrokeType glowStroke { 10.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
    // The glow with the spectrum fill over it, rasterised once per frame of data at the scale of
    // the last paint; paint only blits it and fills the smoothed curve on top. While nothing
    // paints the component (the panel closed) the data ticks leave it stale instead.
    juce::Image underLayer;
    float underLayerScale = 1.0f;
    juce::Rectangle<int> underLayerContent;   // the layer's pixels that may not be transparent
    bool underLayerStale = true;
    bool paintedSinceLastFrame = false;
    juce::CriticalSection lock;
    int numBinGroups = 0;
    std::vector<BinGroup> binGroups;
    double binGroupsSampleRate = 0.0;   // the rate the groups were built for
    std::vector<float> smoothedLevels;

    // The timer runs, and the processor feeds this view, while the spectrum is on screen.
    TimerWhileShowing timerWhileShowing { *this, *this, timerIntervalMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQSpectrumAnalyzer)
};
