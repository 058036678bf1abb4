#pragma once

#include <cstdint>
#include <vector>

// Synthetic test signals, all mono, seeded, so every test and benchmark speaks the same vocabulary.
namespace testsignals
{
std::vector<float> silence (int numSamples);
std::vector<float> constant (int numSamples, float value);
std::vector<float> sine (int numSamples, double sampleRate, double frequencyHz, float amplitude, double phase = 0.0);
std::vector<float> impulse (int numSamples, int position, float amplitude = 1.0f);
std::vector<float> whiteNoise (int numSamples, float amplitude, std::uint32_t seed);
std::vector<float> pinkNoise (int numSamples, float amplitude, std::uint32_t seed);

// A harmonic "voice": fundamental f0 with harmonics falling at 6 dB per octave, up to 4 kHz.
std::vector<float> harmonicVoice (int numSamples, double sampleRate, double f0, float amplitude);

// Speech-like material: voiced harmonic syllables (with a slowly moving pitch and a smooth
// envelope) separated by pauses, some followed by sibilant high-passed noise bursts, over a
// background noise floor.
struct SpeechOptions
{
    double syllableSeconds = 0.25;
    double pauseSeconds = 0.12;
    float voiceAmplitude = 0.3f;
    float sibilantAmplitude = 0.08f;
    int sibilantEvery = 3;          // every n-th syllable is followed by a sibilant
    float noiseFloor = 0.002f;
    double f0 = 140.0;
    double harmonicTilt = 1.5;      // harmonic h has amplitude 1 / h^tilt
    double pitchSpread = 0.08;      // the pitch moves by up to this share of f0 between syllables
    std::uint32_t seed = 1;
};
std::vector<float> speechLike (int numSamples, double sampleRate, const SpeechOptions& options = {});
// The voice the editor is shown with: low, lively in pitch, with clear pauses and sibilants.
SpeechOptions shownVoice (std::uint32_t seed = 1);

// Concatenates b after a.
std::vector<float> concat (std::vector<float> a, const std::vector<float>& b);
// Sample-wise sum of two signals of equal length.
std::vector<float> mix (std::vector<float> a, const std::vector<float>& b);

float rms (const float* samples, int numSamples);
float peak (const float* samples, int numSamples);
float toDb (float linear);
} // namespace testsignals
