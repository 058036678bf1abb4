#pragma once

#include "engine/Percentile.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// The record of one sibilance analysis, as stored in a voice-profile record.
struct SibilanceStats
{
    bool found = false;
    double sampleRate = 0.0;
    int fftSize = 0;
    int numBins = 0;
    float lowHz = 0.0f;
    float highHz = 0.0f;
    std::vector<double> sibilantSpectrum;
    std::vector<double> voicedSpectrum;
};


// Measures the sibilance of a mono recording: the voiced frames (louder than the 30th percentile
// of all frame levels), among them the sibilant ones (the 5 % with the most 3–16 kHz energy
// against 0.1–3 kHz), their mean power spectra, and the sibilance band around the peak of the
// third-octave-smoothed sibilant spectrum between 2 and 16 kHz.
class SibilanceAnalyzer
{
public:
    void prepare (double newSampleRate, int maxSamples);
    bool analyze (const float* x, int n, float& bandLowHz, float& bandHighHz, float& peakHz);
    void setStats (const SibilanceStats& stats);
    double bandLevelDb (double lowerHz, double upperHz) const;
    std::vector<int> findVoicedFrames (const float* x, int n);
    void computeFramePower (const float* frame);

    double sampleRate = 48000.0;
    int fftOrder = 10;
    int fftSize = 1024;
    int hopSize = 256;
    int numBins = 513;
    std::shared_ptr<const juce::dsp::FFT> fft;
    std::vector<float> window;
    std::vector<float> fftBuffer;
    std::vector<float> frameLevelDb;
    std::vector<float> frameRatio;
    std::vector<float> scratch;
    std::vector<double> framePower;
    std::vector<double> sibilantSum;
    std::vector<double> sibilantSpectrum;
    std::vector<double> voicedSpectrum;
    std::vector<int> sibilantFrameStarts;
    float levelThresholdDb = -200.0f;
    float lowHz = 0.0f;
    float highHz = 0.0f;
    int numSibilantFrames = 0;

private:
    bool hasTransformOf (int size) const;
};
