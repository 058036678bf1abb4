#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/RealFft.h"

#include <memory>
#include <vector>

// Voice-activity detector and gate. Every 10 ms it looks at a 2048-point spectrum of the last
// 2048 mono samples: when most of the energy lies between 200 Hz and 4 kHz the hop counts as
// voiced. The decision drives a gain ramp between 1.0 (voice) and 0.05 (no voice).
class VoiceGate
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer);

    double sampleRate = 44100.0;
    bool enabled = true;
    std::shared_ptr<const RealFft> fft;
    std::vector<float> fftBuffer;   // storage of `spectrum`, aligned for the transform
    std::vector<float> frameBuffer; // storage of `frame`
    float* spectrum = nullptr;
    float* frame = nullptr;
    std::vector<float> window;
    std::vector<float> ring;
    int ringWritePos = 0;
    int samplesSinceHop = 0;
    int hopSize = 441;
    int bandLowBin = 0;
    int bandHighBin = 0;
    bool voiceActive = false;
    int voicedHops = 0;
    int unvoicedHops = 0;
    int unvoicedHopsSinceActivation = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 0.0f };
    float attackSeconds = 0.005f;
    float releaseSeconds = 0.25f;

    static constexpr float openGain = 1.0f;
    static constexpr float closedGain = 0.05f;

private:
    void detectVoice();
    void applyGain (float* const* channels, int numChannels, int start, int count);
    void rampGainTo (float target, double rampSeconds);

    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int ringMask = frameSize - 1;
};
