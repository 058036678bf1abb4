#pragma once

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

// Measures the sibilance of a mono recording for the learn job.
//
// Incomplete: this version remembers what it is prepared for and takes stored statistics, but its
// analysis finds no band; the full analysis replaces it.
class SibilanceAnalyzer
{
public:
    void prepare (double newSampleRate, int newMaxSamples);
    bool analyze (const float* samples, int numSamples, float& bandLowHz, float& bandHighHz, float& peakHz);
    void setStats (const SibilanceStats& stats);

    double sampleRate = 48000.0;
    int maxSamples = 0;
    int fftSize = 1024;
    int numBins = 513;
    float lowHz = 0.0f;
    float highHz = 0.0f;
    std::vector<double> sibilantSpectrum;
    std::vector<double> voicedSpectrum;
};
