#pragma once

#include "engine/ParameterLayout.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

namespace LearnState
{
enum : int
{
    idle = 0,
    learning = 1,
    learned = 2,
    computing = 3
};
}

namespace LearnCommand
{
enum : int
{
    none = 0,
    start = 1,
    reset = 2,
    cancel = 3
};
}

// Ten band frequencies in Hz, gains in dB at full depth and Q values.
struct EqBandTable
{
    EqBandTable();

    float freqHz[10];
    float gainDb[10];
    float q[10];
};

// The match EQ engine: measures the voice during a learn pass, holds the learn state, the learn
// command and the band table, and applies the ten-band EQ.
//
// Incomplete: this version holds the state, the command and the band table but measures nothing
// and leaves every block untouched, which is what the full engine does while nothing is learned.
class MatchEq
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer, bool voiceActive);
    void updateFilters();
    void reset();
    void setVoiceProfile (int index);
    bool loadReference (const juce::File& file);
    EqBandTable getBands();

    int voicedSamples = 0;
    int contiguousVoicedSamples = 0;
    std::vector<double> powerSums;
    int framesAnalysed = 0;
    double sampleRate = 44100.0;
    std::atomic<float> learnedLevelDb { -60.0f };
    float hopPeak = 0.0f;
    std::vector<float> hopPeaks;
    float learnSeconds = 20.0f;
    std::atomic<float> amount { 0.0f };
    std::atomic<int> learnState { LearnState::idle };
    std::atomic<int> learnCommand { LearnCommand::none };
    std::atomic<bool> bandsChanged { false };
    std::atomic<bool> newEqReady { false };
    std::atomic<float> learnedSeconds { 0.0f };
    juce::SpinLock bandLock;
    EqBandTable bands;
    EqBandTable activeBands;
    std::atomic<int> voiceProfile { 0 };
    bool fading = false;
};
