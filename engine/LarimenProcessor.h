#pragma once

#include "engine/DeEsser.h"
#include "engine/Denoiser.h"
#include "engine/LevelRider.h"
#include "engine/MatchEq.h"
#include "engine/ParameterIds.h"
#include "engine/SampleDelay.h"
#include "engine/SibilanceAnalyzer.h"
#include "engine/VoiceGate.h"
#include "engine/WorkerPool.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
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

    WorkerPool& workerPool() noexcept { return pool; }

    // The learn flow: one tick of the state machine that owns every learn pass, on the message
    // thread, with or without an editor (engine/LearnFlow.cpp has its states and transitions). A
    // timer calls it every 50 ms.
    void followEngine();

    // What a learn job finds, handed to the learn flow with its pass's number. Nothing of it is
    // in force until the flow installs it.
    struct LearnResult
    {
        int frames = 0;
        std::vector<float> voiceSpectrumDb, deEssCompensationDb;
        float levelDb = -60.0f;
        bool noiseLearned = false;
        Denoiser::LearnedProfile noiseProfile;
        float suggestedDenoiserAmount = -1.0f;
        bool hasDeEssBand = false;
        float deEssCrossoverHz = 0.0f, deEssPeakHz = 0.0f;
        float deEssAmount = 0.0f;
        EqBandTable bands;
        int profileGeneration = 0; // the profile the bands were designed for
    };
    // The learn job's report on the pool: the pass it worked for and what it found (null: nothing
    // to learn from, or the pass was given up). The flow takes it on its next tick.
    void reportLearnResult (int pass, std::unique_ptr<LearnResult> result);

    // The de-esser threshold in dB that a "DeESSER" percentage asks for.
    static float deEsserThresholdFor (float percent);

    juce::AudioProcessorValueTreeState apvts;
    // Written by prepareToPlay on the host's thread, read by the editor on the message thread.
    std::atomic<double> currentSampleRate { 0.0 };
    int currentBlockSize = 0;
    int numChannels = 0;
    std::atomic<bool> analyzerHasNewData { false };
    std::atomic<bool> analyzerEnabled { false };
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
    static float clampDeEsserFrequency (float hz);

    void sizeAnalyzerRing();

    // Loads pendingReference, the file the editor chose last (pool thread).
    void loadPendingReference();

    void takeLearnCommand();
    // Ends the engine's part of a pass that brought no result: back to idle, or to the design in
    // force before the pass.
    void returnToStateBeforePass();

    // The learn job's work for the given pass; nothing when the pass measured nothing or was
    // given up meanwhile (pool thread).
    std::unique_ptr<LearnResult> runLearnJob (int pass);

    // Parameter values in their own units, by parameter index, as a state holds them.
    using StateValues = std::vector<float>;
    StateValues heldValues() const; // each parameter's value now (its default while non-finite)
    int indexOf (const juce::String& id) const; // -1: no such parameter
    juce::RangedAudioParameter* parameterAt (int index) const;
    // The tree a state is saved in, as last loaded: the index of the parameter each child holds
    // (-1: none) and the value it holds as loaded, as written and as a number (NaN: none). The tree
    // itself is kept only when it holds more than its parameters' values; otherwise it is built
    // anew from these. Its values are taken from the parameters each time.
    struct StateShape
    {
        juce::ValueTree tree;
        std::vector<int> parameterOfChild;
        std::vector<juce::var> loadedOfChild;
        std::vector<float> valueOfChild;
        void setLoaded (size_t child, float value);
        void addChild (int parameter); // one that holds no value
    };
    StateShape shapeOf (const juce::ValueTree& tree) const;
    juce::ValueTree withValues (const StateShape& shape, const StateValues& values) const;
    // A shape, once taken, is shared and never changed.
    using SharedShape = std::shared_ptr<const StateShape>;
    // Settings whole: every parameter's value, in the shape of the state they came with.
    struct Settings
    {
        SharedShape shape;
        StateValues values;
    };

    // The learn flow (message thread; engine/LearnFlow.cpp).
    enum class PassStage
    {
        none,      // no pass: the result in force, or none, stands
        asked,     // the audio thread is asked to start the pass
        measuring, // the audio thread measures the voice for it
        computing  // its learn job is queued or running
    };
    enum class PassEnd
    {
        cancelled, // "AUTO" off, or a change that makes the pass meaningless: the settings come back
        failed,    // the job found nothing to learn from: the settings come back
        dropped,   // a preparation dropped it in the engine: the settings come back
        recalled   // a state was loaded: it stands as recalled
    };
    // Within one tick, the flow's writes against a state loaded on any thread meanwhile.
    enum class TickWrites
    {
        own,      // the flow writes what the pass asks for
        overtaken // a state was loaded during the tick: it stands, the flow writes nothing more in
                  // this tick and puts the recalled values back over whatever it wrote
    };
    void followTick();
    TickWrites tickWrites() const noexcept;
    void standRecalledState();
    bool followPass();
    void startPass();
    void endPass (PassEnd how);
    bool applyResult (const LearnResult& result);
    bool installResult (const LearnResult& result);
    Settings settingsAfterApplying (const LearnResult& result);
    bool leaveStaleComputing (int pass);
    void requestRedesign();
    void takeDesignReport();
    void rescaleBandGains();
    bool isWritingItsOwnBands() const noexcept;
    // Asks the audio thread to start the pass (LearnCommand::start). The capture's memory is made
    // resident here first, so that the audio thread, which records into it, never waits for the
    // system to map a page.
    void requestLearnPass (int pass);

    PassStage passStage = PassStage::none;
    int passNumber = 0;                    // the current pass, or the last one
    bool autoSeen = false, onSeen = true;  // the values the flow last acted on
    int profileSeen = 0;
    int loadsSeen = 0, preparationsSeen = 0, referencesSeen = 0;
    // "MATCH"/100 the band gains were last written at; a state taken on another thread reads it.
    // A depth closer to it than the tolerance needs no gains written again.
    std::atomic<float> depthSeen { -1.0f };
    static constexpr float depthTolerance = 0.001f;
    int redesignAsked = -1, redesignMeasurement = -1; // the redesign last asked for
    bool recalledBandsStand = false;       // the bands in force came with a loaded state
    // The pass the flow wants a result for (0: none): a job for any other gives up early.
    std::atomic<int> passWanted { 0 };
    // Counts the state loads begun (any thread): the flow ends a pass on seeing a new count, and a
    // tick that sees the count move while it runs has been overtaken by a load. And the preparations.
    std::atomic<int> loadsBegun { 0 };
    int loadsAtTickStart = 0;
    // The parameters the flow has written in the current tick.
    juce::Array<juce::RangedAudioParameter*> writtenInTick;
    std::atomic<int> preparations { 0 };

    // Settings on their way into the parameters, whole: a state being loaded, or the settings of a
    // pass being applied. A state taken meanwhile holds them, so that a host never takes half a
    // write. Guarded by settingsLock, which is never held while a parameter is written; it is
    // taken before engineStateLock and the band lock, never after them. A state is taken without
    // the parameter tree's own lock: a host may take one inside a parameter's notification.
    juce::CriticalSection settingsLock;
    juce::CriticalSection loadLock; // held by a load throughout, before any other
    std::optional<Settings> settingsInFlight;
    int settingsMoves = 0;   // counts the settings put in flight and those landed
    int loadsUnderWay = 0;   // loads between putting their state in flight and landing it
    bool tickUnderWay = false; // a loaded state stays in flight until an overtaken tick has stood it
    void landSettings();     // with settingsLock held
    void takeRecalledBands(); // with settingsLock held
    SharedShape stateShape; // guarded by settingsLock
    Settings settingsWith (StateValues values); // in the shape in force
    juce::ValueTree stateOf (Settings settings) const; // as saved
    // The state in force as a host takes it: the settings in flight, or the parameters with the
    // band table in force.
    juce::ValueTree stateInForce();
    // Counts the reference files loaded (pool thread); the flow selects each as the voice profile.
    std::atomic<int> referencesLoaded { 0 };

    // The learn job's report: the pass it worked for and what it found (null: nothing). Written on
    // the pool, taken by the flow.
    struct LearnReport
    {
        int pass = 0;
        std::unique_ptr<LearnResult> result;
    };
    juce::CriticalSection reportLock;
    LearnReport report;
    bool reportWaiting = false; // guarded by reportLock
    bool takeReport (LearnReport& taken);
    // A redesign's report: the measurement and profile it was made from, and its bands (none when
    // no design could be made).
    struct DesignReport
    {
        int measurement = 0;
        int profileGeneration = 0;
        std::optional<EqBandTable> bands;
    };
    DesignReport designReport;        // guarded by reportLock
    bool designReportWaiting = false; // guarded by reportLock

    // Held while a preparation changes the engine, and while the flow installs a result or takes
    // the engine out of a pass, so that neither meets the other half done.
    juce::CriticalSection engineStateLock;

    // Writes the band table into the band parameters (the gains at the "MATCH" depth in force),
    // then takes the table back from them, as a reopened project would.
    void writeBandParametersFromTable();
    // Writes the ten band gains in dB, leaving the band table alone.
    void writeBandGains (const std::array<float, 10>& gainsDb);
    // The table's gains at the depth, written as above.
    void writeBandGains (const EqBandTable& bands, float depth);
    // One write from code, in the parameter's own units, as a gesture of its own.
    void writeParameter (const juce::String& id, float value);
    // Takes every band of the table from its frequency and gain parameters (the gain at full
    // depth), all at once.
    void takeBandTableFromParameters();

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
    // Looked up once: a state is built by parameter index, never by each parameter's id.
    std::vector<RawValue> valuesByIndex;
    std::unordered_map<juce::String, int> indexOfId;
    struct BandIndices
    {
        int frequency, gain;
    };
    std::array<BandIndices, paramIds::numBands> bandIndices {};
    int matchIndex = -1, autoIndex = -1;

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
    // Raised while the capture is made resident. A pass that the audio thread begins meanwhile
    // records nothing until it is lowered again.
    std::atomic<bool> touchingCapture { false };

    // The learn job, built once: the audio thread posts it without allocating and without the
    // job gate (a host never runs processBlock while it prepares the plug-in).
    class LearnJob : public juce::ThreadPoolJob
    {
    public:
        explicit LearnJob (LarimenProcessor& p) : juce::ThreadPoolJob ("Learn"), owner (p) {}
        JobStatus runJob() override;
        std::atomic<int> pass { 0 }; // set by the audio thread before it posts the job

    private:
        LarimenProcessor& owner;
    };
    LearnJob learnJob { *this };
    // Posts the learn job for the pass unless the pool still holds it from the previous pass or a
    // preparation is under way. Returns whether it was posted.
    bool postLearnJob (int pass);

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
