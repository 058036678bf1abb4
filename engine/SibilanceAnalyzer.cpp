#include "engine/SibilanceAnalyzer.h"

void SibilanceAnalyzer::prepare (double newSampleRate, int newMaxSamples)
{
    sampleRate = newSampleRate;
    maxSamples = newMaxSamples;
}
