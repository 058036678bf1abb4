#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Pulls the level of the voice towards the target level: a four-stage peak envelope with a
// program-dependent release measures the level, a gain law derived from the target and the
// riding amount turns it into a gain between 1/16 and 16, and a 5 ms smoother applies it.
class LevelRider
{
public:
    void prepare (double newSampleRate);
    void process (juce::AudioBuffer<float>& buffer, bool voiceActive);

    double sampleRate = 44100.0;
    float coeff20ms = 0.0f;
    float coeff200ms = 0.0f;
    float programDependence = 0.0003f;
    float coeff250ms = 0.0f;
    float gainCoeff = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedTargetDb { -12.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedAmount { 0.5f };
    std::atomic<float> targetDb { defaultTargetDb };
    std::atomic<float> amount { defaultAmount };
    float rideThreshold = 0.0005f;
    float envelope2 = 0.0f;
    float envelope3 = 0.0f;
    float level = 0.0f;
    float envelope1 = 0.0f;
    float gain = 1.0f;
    float inputMeterDb = -60.0f;
    float outputMeterDb = -60.0f;
    std::atomic<float> inputLevelDb { -60.0f };
    std::atomic<float> outputLevelDb { -60.0f };

    static constexpr float minimumGain = 0.0625f;
    static constexpr float defaultTargetDb = -14.0f;
    static constexpr float defaultAmount = 0.5f;

private:
    // A ramp, envelope or gain that once holds NaN or Inf never recovers by itself: it starts
    // again from rest, and the block's non-finite samples are silenced.
    void recoverFromNonFiniteState (juce::AudioBuffer<float>& buffer);
    static constexpr float maximumGain = 16.0f;
};
