#include "engine/SibilanceAnalyzer.h"

void SibilanceAnalyzer::prepare (double newSampleRate, int newMaxSamples)
{
    sampleRate = newSampleRate;
    maxSamples = newMaxSamples;
}

bool SibilanceAnalyzer::analyze (const float*, int, float&, float&, float& peakHz)
{
    peakHz = 0.0f;
    return false;
}

void SibilanceAnalyzer::setStats (const SibilanceStats& stats)
{
    sampleRate = stats.sampleRate;
    fftSize = stats.fftSize;
    numBins = stats.numBins;
    lowHz = stats.lowHz;
    highHz = stats.highHz;
    sibilantSpectrum = stats.sibilantSpectrum;
    voicedSpectrum = stats.voicedSpectrum;
}
