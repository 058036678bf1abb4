#pragma once

#include "engine/DeEsser.h"
#include "engine/Denoiser.h"
#include "engine/LevelRider.h"
#include "engine/MatchEq.h"
#include "engine/SampleDelay.h"
#include "engine/SibilanceAnalyzer.h"
#include "engine/VoiceGate.h"
#include "engine/WorkerPool.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// The processor the host sees. It owns the parameter tree, every block of the chain, the learn
// state machine and the worker pool that runs the learn job, profile changes and reference loads.
class LarimenProcessor : public juce::AudioProcessor,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    // A stepped pool runs its jobs only when asked (tests that order every step themselves).
    explicit LarimenProcessor (WorkerPool::Mode poolMode = WorkerPool::Mode::threaded);
    ~LarimenProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Called on the message thread (the editor, the processor's own follower).
    void loadCustomReference (const juce::File& file);
    void setAnalyzerEnabled (bool shouldBeEnabled);
    // Asks for a learn pass (LearnCommand::start). The capture's memory is made resident here
    // first, so that the audio thread, which records into it, never waits for the system to map
    // a page. A start stored in matchEq.learnCommand directly works too, but its pass may fault.
    void requestLearnPass();

    WorkerPool& workerPool() noexcept { return pool; }

    // Brings the parameters in step with the engine, on the message thread, whether or not an
    // editor exists. "AUTO" switched on (by anyone) starts a learn pass and clears the band gains;
    // switched off before the pass has been applied, it cancels the pass, and the result and the
    // band gains from before it come back. "ON" changed while a pass measures switches "AUTO" off.
    // A pass that ends with a result is applied (the learned settings and the bands written into
    // their parameters), one that ends without one puts the band gains back; "AUTO" goes off
    // either way. A design that replaced the band table (a profile, a reference file) is written
    // into the band parameters once, at the "MATCH" depth in force, and a move of "MATCH"
    // rescales the band gains. Every write is a gesture of its own, made from the message loop,
    // never inside a host call that brought a change. A timer calls it every 50 ms.
    void followEngine();
    // Raised by the learn job when it publishes a result, lowered when a pass starts or its
    // result is applied or cancelled.
    std::atomic<bool> passAwaitingApply { false };

    // The de-esser threshold in dB that a "DeESSER" percentage asks for.
    static float deEsserThresholdFor (float percent);

    juce::AudioProcessorValueTreeState apvts;
    // Written by prepareToPlay on the host's thread, read by the editor on the message thread.
    std::atomic<double> currentSampleRate { 0.0 };
    int currentBlockSize = 0;
    int numChannels = 0;
    std::atomic<bool> analyzerHasNewData { false };
    std::atomic<bool> analyzerEnabled { false };
    std::atomic<bool> bulkParameterUpdate { false };
    juce::AbstractFifo analyzerFifo { 1 };
    juce::AudioBuffer<float> analyzerBuffer;
    // Held while the ring above is resized, which a host may do from its own thread. The editor's
    // reader only tries it and skips a frame when it is taken; the audio thread never touches it.
    juce::SpinLock analyzerRingLock;
    bool analyzerWanted = false; // whether the editor wants the feed; guarded by analyzerRingLock
    int numOutputChannels = 0;
    std::atomic<bool> bypassed { false };
    Denoiser denoiser;
    VoiceGate voiceGate;
    MatchEq matchEq;
    int previousLearnState = LearnState::idle;
    SibilanceAnalyzer sibilanceAnalyzer;
    std::atomic<bool> hasLearnedDeEssBand { false };
    std::atomic<float> learnedDeEssCrossoverHz { 0.0f };
    std::atomic<float> learnedDeEssPeakHz { 0.0f };
    std::atomic<int> deEssBandProfile { -1 };
    float previousMakeUpGain = -1.0f;
    std::atomic<float> suggestedDenoiserAmount { -1.0f };
    LevelRider rider;
    DeEsser deEsser;
    juce::dsp::Gain<float> outputGain;
    juce::AudioBuffer<float> dryBuffer;
    float bypassMix = 1.0f;
    int bypassRampSamples = 882;
    bool bypassMixInitialized = false;
    int editorWidth = 900;
    int editorHeight = 350;

    // Makes the window that createEditor returns. The engine knows no editor: the plug-in entry
    // installs the factory of its own, and an instance without one shows JUCE's generic editor.
    std::function<juce::AudioProcessorEditor* (LarimenProcessor&)> editorFactory;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameters();

    void processChunk (float* const* channels, int channelCount, int numSamples);
    void pushAnalyzerBlock (const juce::AudioBuffer<float>& block, int channelCount, juce::AbstractFifo& fifo,
                            juce::AudioBuffer<float>& ring);
    void syncDenoiserWithLearn();
    void updateDeEsserBands();
    void runLearnJob();
    void endLearnJob();
    static float clampDeEsserFrequency (float hz);

    void sizeAnalyzerRing();

    // Gives every parameter value of a saved state that is not a finite number the value that
    // replacementFor (parameter, its default) returns.
    template <typename ReplacementFor>
    void replaceNonFiniteValues (juce::ValueTree& state, ReplacementFor&& replacementFor);

    // Loads pendingReference, the file the editor chose last (pool thread).
    void loadPendingReference();

    void takeLearnCommand();

    // The results a pass replaces, kept by the learn job before it touches any of them (worker
    // thread only), so that a pass that is cancelled or fails leaves them as they were.
    struct EarlierResult
    {
        EqBandTable bands;
        std::vector<float> voiceSpectrumDb, deEssCompensationDb;
        float deEssAmount = 0.0f;
        bool hasDeEssBand = false;
        float deEssCrossoverHz = 0.0f, deEssPeakHz = 0.0f;
        float suggestedDenoiserAmount = -1.0f;
        Denoiser::LearnedProfile noiseProfile;
        int voiceProfile = 0; // the profile the bands were designed for
    };
    EarlierResult earlierResult;
    bool earlierResultHeld = false;
    void keepEarlierResult();
    void restoreEarlierResult();
    bool passCancelled() const;
    bool learnJobShouldStop() const;
    void makeCaptureResidentForPendingStart();
    // A published pass that "AUTO" cancelled before it was applied: the result from before it
    // comes back (pool thread).
    void undoPublishedPass();

    // The passes and designs as followEngine sees them (message thread).
    void startPass();
    void cancelPass();
    void finishPass();
    void applyFinishedPass();
    // Ends a pass in the engine: withdraws a start the audio thread has not taken, cancels a pass
    // that measures or is being computed. Returns whether there was such a pass.
    bool cancelRunningPass();
    bool startMustWait() const;
    void writeNewDesign();
    void rescaleBandGains();
    // Writes the band table into the band parameters (the gains at the "MATCH" depth in force),
    // then takes the table back from them, as a reopened project would, unless a newer design
    // has been stored meanwhile.
    void writeBandParametersFromTable();
    // Writes the ten band gains in dB, leaving the band table alone.
    void writeBandGains (const std::array<float, 10>& gainsDb);
    // The table's gains at the depth, written as above.
    void writeBandGains (const EqBandTable& bands, float depth);
    std::array<float, 10> bandGainsOfParameters() const;
    // One write from code, in the parameter's own units, as a gesture of its own.
    void writeParameter (const juce::String& id, float value);
    // Takes every band of the table from its frequency and gain parameters (the gain at full
    // depth), all at once; given the count of the design written, only while the table still
    // holds that design.
    void takeBandTableFromParameters (int designCount = -1);
    bool autoSeen = false, onSeen = true;      // the values followEngine last acted on
    float depthSeen = -1.0f;                   // "MATCH"/100 the band gains were last written at
    bool passOutstanding = false;              // started by "AUTO", neither applied nor ended
    bool startDeferred = false;                // waits until startMustWait() no longer holds
    std::array<float, 10> gainsBeforePass {};  // the band gains the pass cleared
    int designsWritten = 0;                    // the designs stored that have been written
    // A user's cancel of a pass whose job is pending or running (stored under the band lock).
    std::atomic<bool> computingPassCancelled { false };
    // Raised while the pool puts back the result from before a cancelled, published pass.
    std::atomic<bool> undoPending { false };

    struct EngineFollower : juce::Timer
    {
        explicit EngineFollower (LarimenProcessor& p) : owner (p) {}
        void timerCallback() override { owner.followEngine(); }
        LarimenProcessor& owner;
    };
    EngineFollower engineFollower { *this };

    void applyMakeUpGain (juce::AudioBuffer<float>& block, float gain);
    // Posts a job to the pool. Should the job throw, onFailure runs in its place on the pool.
    void postJob (std::function<void()> job, std::function<void()> onFailure = {});
    static std::function<void()> guardedJob (std::function<void()> job, std::function<void()> onFailure);
    void removeAllJobsAndWait();
    // Writes band n's frequency and gain parameters into the band table, the gain at full depth.
    void storeBand (int band);
    // Band n's frequency and gain at full depth, as its parameters give them.
    std::pair<float, float> bandFromParameters (int band) const;
    // From holdJobs until releaseHeldJobs (the span of a preparation) no job runs: the pool is
    // emptied, and what is posted meanwhile is held and posted afterwards, in order.
    void holdJobs();
    void releaseHeldJobs();

    // A raw parameter value with the default it falls back to while a host or a damaged project
    // has left it non-finite.
    struct RawValue
    {
        RawValue (juce::AudioProcessorValueTreeState& tree, const juce::String& id);
        float get() const noexcept;

        std::atomic<float>* value;
        float fallback;
    };

    // Raw values of the parameters read on every block, looked up once.
    struct ParameterValues
    {
        explicit ParameterValues (juce::AudioProcessorValueTreeState& tree);

        RawValue target, rider, output, deEsser, match, deNoiser, on, autoSet, voiceProfile;
        std::vector<RawValue> bandFreq, bandGain; // filled once, in the constructor
    };
    ParameterValues parameterValues;

    // Audio passed while the host bypasses the plug-in is delayed by the reported latency.
    SampleDelay bypassDelay;
    // While the host bypasses the plug-in, the de-noiser (the only stage that delays the audio)
    // goes on hearing the input through this buffer, so that processing resumes from the latest
    // audio rather than from what played before the bypass.
    juce::AudioBuffer<float> bypassFeed;
    void feedDenoiserWhileBypassed (const juce::AudioBuffer<float>& buffer, int channelCount);
    // Set by a bypassed block: the next processed block starts the filters after the de-noiser
    // from rest, so that they ring with nothing from before the bypass.
    bool resumingFromBypass = false;

    // Set by the audio thread while it writes into the analyser ring, so that resizing the ring
    // never meets a running write.
    std::atomic<bool> analyzerWriting { false };

    // Held while the capture is resized (prepareToPlay) or made resident (requestLearnPass).
    juce::CriticalSection captureMemoryLock;
    // Raised while requestLearnPass writes into the capture. A pass that the audio thread begins
    // meanwhile (from a start stored directly) records nothing until it is lowered again.
    std::atomic<bool> touchingCapture { false };

    // The learn job, built once: the audio thread posts it without allocating and without the
    // job gate (a host never runs processBlock while it prepares the plug-in).
    class LearnJob : public juce::ThreadPoolJob
    {
    public:
        explicit LearnJob (LarimenProcessor& p) : juce::ThreadPoolJob ("Learn"), owner (p) {}
        JobStatus runJob() override;

    private:
        LarimenProcessor& owner;
    };
    LearnJob learnJob { *this };
    // Posts the learn job unless the pool still holds it from the previous pass or a preparation
    // is under way. Returns whether it was posted.
    bool postLearnJob();

    juce::CriticalSection jobGate;
    std::atomic<bool> preparing { false };         // written under jobGate
    std::vector<std::function<void()>> heldJobs;  // guarded by jobGate
    // The reference file chosen and not yet loaded. A preparation may stop its load or take it off
    // the queue; it starts again once the preparation is over. Only closing drops it.
    juce::File pendingReference;                   // guarded by jobGate

    // Declared last so that it is destroyed first: no job can outlive the members it works on.
    WorkerPool pool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LarimenProcessor)
};
