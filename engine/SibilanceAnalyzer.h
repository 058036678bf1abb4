#pragma once

// Measures the sibilance of a mono recording for the learn job.
//
// Incomplete: this version only remembers what it is prepared for; the analysis replaces it.
class SibilanceAnalyzer
{
public:
    void prepare (double newSampleRate, int newMaxSamples);

    double sampleRate = 48000.0;
    int maxSamples = 0;
};
