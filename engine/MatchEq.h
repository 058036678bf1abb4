#pragma once

#include "engine/DefaultBands.h"
#include "engine/PeakFilter.h"
#include "engine/RealFft.h"
#include "engine/SibilanceAnalyzer.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace LearnState
{
enum : int
{
    idle = 0,      // no pass and no design in force: the EQ leaves the audio unchanged
    learning = 1,  // a pass is measuring the voice; the EQ is not applied
    learned = 2,   // a design is in force
    computing = 3  // measuring has finished and the learn job is pending or running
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

// The command slot holds a command and the number of the pass it is meant for: the engine takes a
// start's number as the pass it measures. A cancel carries the number too, but only the flow
// writes the slot and it only ever cancels its current pass, so the engine ends whatever it
// measures.
constexpr int make (int command, int pass) noexcept { return command | (pass << 2); }
constexpr int commandOf (int slot) noexcept { return slot & 3; }
constexpr int passOf (int slot) noexcept { return slot >> 2; }
} // namespace LearnCommand

// Ten band frequencies in Hz, gains in dB at full depth and Q values.
struct EqBandTable
{
    EqBandTable();

    float freqHz[10];
    float gainDb[10];
    float q[10];
};

// The match EQ engine. On the audio thread it measures the voice during a learn pass and applies
// ten peaking bands scaled by the "MATCH" depth, followed by a make-up gain; on the worker pool it
// loads voice profiles and reference files. The band table is shared under bandLock; the audio
// thread only ever tries that lock once and works from its own copy, activeBands.
class MatchEq
{
public:
    MatchEq();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer, bool voiceActive);
    void updateFilters();
    void reset();
    // Brings every band filter to rest, keeping its settings.
    void resetFilterStates();
    void setVoiceProfile (int index);
    EqBandTable getBands();
    bool isWaitingForVoice() const;

    // What this pass measured: the voice's mean spectrum in dB and its peak level. Only the learn
    // job calls them, while the state is computing and the audio thread leaves the sums and peaks
    // alone.
    std::vector<float> measuredVoiceSpectrumDb() const;
    float measuredLevelDb();

    // The voice learned by the pass in force: its spectrum and what the learned de-essing does to
    // it, at the rate of the last preparation, which the held measurement follows. A redesign for
    // another profile starts from it. Guarded by measurementLock (the learn flow installs it on the
    // message thread, a preparation maps it to a new rate, a redesign copies it on the pool).
    struct Measurement
    {
        std::vector<float> voiceSpectrumDb, deEssCompensationDb;
        int frames = 0; // 0: none held
        int id = 0;     // a new one for every measurement installed
    };
    void installMeasurement (std::vector<float> voiceDb, std::vector<float> compensationDb, int frames);
    Measurement heldMeasurement() const;
    // The id of the measurement held, 0 when none is.
    int heldMeasurementId() const noexcept { return measurementsInstalled.load(); }

    // Voice profiles and reference files (pool thread, or the host's thread from prepare).
    void loadProfile();
    bool loadReference (const juce::File& file);
    bool analyzeReference (const float* samples, int numSamples, double fileRate);
    void resampleSpectrum (const std::vector<float>& spectrumDb, double sourceSampleRate);

    // Fits ten bands that move the voice towards the loaded profile. Nothing when there is no
    // profile to match or the fit was stopped. Pool thread.
    std::optional<EqBandTable> fitBands (const std::vector<float>& voiceDb, const std::vector<float>& compensationDb) const;
    // Stores a design in bands while a design is in force, unless the measurement it was fitted
    // from (fromMeasurement, when given) has been replaced meanwhile. The design counts as made for
    // the profile of the given generation. Returns whether it was stored.
    bool storeDesign (const EqBandTable& design, int fromMeasurement = -1, int forProfileGeneration = -1);

    // The measurement's transform runs on the audio thread: the engine's own, on aligned
    // buffers. JUCE's FFTW plan of this size, made for unaligned data, may take a work area
    // from the heap on every call.
    std::shared_ptr<const RealFft> fft;
    std::vector<float> fftBuffer;      // storage of `analysisFrame`
    std::vector<float> spectrumBuffer; // storage of `analysisSpectrum`
    float* analysisFrame = nullptr;    // 8192 samples, oldest first; windowed in place
    float* analysisSpectrum = nullptr; // their transform: bins 0..4096 as (re, im) pairs
    std::vector<float> window;
    std::vector<float> ring;
    int ringWritePos = 0;
    int samplesSinceHop = 0;
    int hopSize = 2205;
    int voicedSamples = 0;
    int contiguousVoicedSamples = 0;
    std::vector<double> powerSums;
    std::vector<float> profileSpectrumDb;
    // Frames summed in the current pass. Read by the learn job while computing.
    std::atomic<int> framesAnalysed { 0 };
    bool hasProfile = false;
    double sampleRate = 44100.0;
    std::atomic<float> learnedLevelDb { -60.0f };
    float hopPeak = 0.0f;
    std::vector<float> hopPeaks;
    float learnSeconds = 20.0f;
    std::atomic<float> amount { 0.0f };
    std::atomic<float> learnedDeEssAmount { 0.0f };
    std::atomic<int> learnState { LearnState::idle };
    std::atomic<int> learnCommand { LearnCommand::none };
    // The pass that a learning or computing state belongs to, stored by the audio thread once the
    // state says learning; and the state the engine was in when that pass began (idle or learned),
    // to which it returns when the pass ends without a result.
    std::atomic<int> passInEngine { 0 };
    std::atomic<int> stateBeforePass { LearnState::idle };
    // Counts the profiles loaded (another index, or a reference file), and which one the bands in
    // force were designed for.
    std::atomic<int> profileGeneration { 0 };
    std::atomic<int> designedGeneration { 0 };
    std::atomic<bool> bandsChanged { false };
    std::atomic<bool> newEqReady { false };
    SibilanceAnalyzer referenceSibilance;
    bool hasReferenceSibilance = false;
    std::vector<float> referenceSpectrumDb;
    double referenceSampleRate = 0.0;
    SibilanceStats referenceStats;
    std::atomic<float> learnedSeconds { 0.0f };
    std::atomic<std::uint32_t> lastVoiceTimeMs { 0 };
    juce::SpinLock bandLock;
    EqBandTable bands;
    EqBandTable activeBands;
    std::atomic<int> voiceProfile { 0 };
    float fade = 1.0f;
    bool fading = false;
    int fadeRemaining = 0;
    int fadeLength = 3528;

    using FilterSet = std::array<PeakFilter, 10>;

    // The band filters in force. A redesign that arrives while an EQ is audible hands the old set
    // over to outgoingFilters, which keeps running with its coefficients frozen while the output
    // cross-fades sample by sample to the new set, so the change never steps.
    FilterSet& filters() noexcept { return filterSets[(size_t) activeSet]; }
    FilterSet& outgoingFilters() noexcept { return filterSets[(size_t) (1 - activeSet)]; }

    bool crossfading = false;
    float outgoingMakeUpGain = 1.0f;
    juce::AudioBuffer<float> crossfadeBuffer;

private:
    mutable juce::CriticalSection measurementLock;
    Measurement measurement;
    std::atomic<int> measurementsInstalled { 0 }; // the id of the one held

    bool takeNewDesign();
    void beginFade();
    void applyFilters (FilterSet& set, juce::dsp::AudioBlock<float> block);
    // Runs the set in force, gliding its band frequencies towards the settings asked for.
    void applyGlidingFilters (juce::dsp::AudioBlock<float> block);
    // Moves each band's frequency at most the glide's step for that many samples towards its
    // target, and hands the filters the settings that result.
    void advanceGlide (int numSamples);
    bool isGliding() const noexcept;
    void crossfadeBlock (juce::AudioBuffer<float>& buffer, int numChannels, float makeUpGain);
    void measureBlock (const juce::AudioBuffer<float>& buffer);
    void analyseRing();
    // The factor (at most 1) by which every band gain in dB must shrink so that the boosts of the
    // settings, summed, stay within limitDb.
    static float summedBoostShrink (std::array<PeakFilter::Settings, 10> settings, float limitDb);
    // Works out boostShrink for activeBands, just taken.
    void limitBoostOfActiveBands();
    // Band i of the active table as a filter setting at the given gain, its frequency and Q in range.
    PeakFilter::Settings activeBandSettings (size_t band, float gainDb) const;

    std::array<FilterSet, 2> filterSets;
    // What every band gain in force is multiplied by (in dB) so that overlapping boosts stay
    // within one band's range. Worked out once per band table, from its boosts at full depth: a
    // smaller depth or a fade only lowers the boosts, and cuts only lower the curve.
    float boostShrink = 1.0f;
    // The settings updateFilters asks of the set in force, and the frequencies that set plays on
    // the way there: a frequency jump (fast automation) glides rather than reaching the band at
    // once, since a jump pumps energy into a wide band's states.
    std::array<PeakFilter::Settings, 10> targetSettings;
    std::array<float, 10> glideHz {};
    bool glideFromTarget = true; // the next settings take effect at once (a fresh set)
    PeakFilter::CascadeScratch cascadeScratch;
    int activeSet = 0;
    int preparedChannels = 0;
    // Whether the previous block ran through the band filters, so a new design has an EQ to fade from.
    bool eqAudible = false;
};

// Registers the formats a reference file may have: WAV, AIFF, FLAC, Ogg Vorbis and MP3.
void registerReferenceFormats (juce::AudioFormatManager& formats);

// Whether an 8192-sample frame is loud enough to be analysed (mean power of at least 1e-6).
bool frameHasEnergy (const float* frame);

// Windows the frame held in fftBuffer, transforms it and adds its bin powers (bins 1 to 4095)
// to powerSums.
void accumulatePowerSpectrum (const juce::dsp::FFT& fft, const std::vector<float>& window, std::vector<float>& fftBuffer,
                              std::vector<double>& powerSums);
// The same out of place, on the audio thread's transform: frame (windowed in place) and spectrum
// are buffers made for it (RealFft::makeBuffer). Allocates nothing.
void accumulatePowerSpectrum (const RealFft& fft, const std::vector<float>& window, float* frame, float* spectrum,
                              std::vector<double>& powerSums);
