#include "engine/MatchEq.h"

namespace
{
constexpr int spectrumBins = 4096;
constexpr int reservedHopPeaks = 2048;
constexpr float defaultQ = 4.0f;
} // namespace

EqBandTable::EqBandTable()
{
    for (int i = 0; i < 10; ++i)
    {
        freqHz[i] = defaultBandFrequencies[(size_t) i];
        gainDb[i] = 0.0f;
        q[i] = defaultQ;
    }
}

void MatchEq::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    hopPeaks.reserve (reservedHopPeaks);
    powerSums.assign (spectrumBins, 0.0);
    framesAnalysed = 0;
    learnState = LearnState::idle;
    learnedSeconds = 0.0f;
    amount = 0.0f;
    voicedSamples = contiguousVoicedSamples = 0;
    fading = false;
    newEqReady = false;
    learnCommand = LearnCommand::none;
}

void MatchEq::process (juce::AudioBuffer<float>&, bool) {}

void MatchEq::updateFilters() {}

void MatchEq::reset()
{
    learnState = LearnState::idle;
    learnedSeconds = 0.0f;
    framesAnalysed = 0;
    voicedSamples = contiguousVoicedSamples = 0;
    std::fill (powerSums.begin(), powerSums.end(), 0.0);
    fading = false;
    newEqReady = false;
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands = EqBandTable();
    }
    bandsChanged = true;
}

void MatchEq::setVoiceProfile (int index)
{
    voiceProfile = juce::jlimit (0, 4, index);
}

bool MatchEq::loadReference (const juce::File&)
{
    return false;
}

EqBandTable MatchEq::getBands()
{
    const juce::SpinLock::ScopedLockType lock (bandLock);
    return bands;
}
