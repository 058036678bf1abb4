#include "engine/LarimenProcessor.h"

#include "engine/ParameterIds.h"
#include "engine/ParameterTree.h"
#include "engine/ParameterWrites.h"
#include "engine/PoolJob.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int jobWaitMilliseconds = 10000;
constexpr double outputRampSeconds = 0.3;
constexpr double bypassFadeSeconds = 0.02;
constexpr float riderMakeUpDb = 3.0f;        // make-up gain at "RIDER" 100
constexpr int maxChannels = 2; // mono or stereo: the only layouts accepted

// Beyond anything a real signal reaches, yet small enough that powers and filter states stay
// inside the float range.
constexpr float inputSampleLimit = 1.0e5f;

int profileIndexFrom (float rawValue)
{
    return juce::jlimit (0, 4, (int) rawValue);
}


// Zeroes non-finite samples and bounds huge ones before they reach any filter or envelope.
void sanitiseInput (float* const* channels, int channelCount, int numSamples)
{
    for (int c = 0; c < channelCount; ++c)
    {
        float* samples = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = samples[i];
            if (! std::isfinite (x))
                samples[i] = 0.0f;
            else if (std::abs (x) > inputSampleLimit)
                samples[i] = std::copysign (inputSampleLimit, x);
        }
    }
}
// Nothing a job meets may escape into the host's thread; a job that cannot finish leaves a
// defined state behind through its failure handler.
template <typename Job, typename OnFailure>
void runGuarded (const Job& job, const OnFailure& onFailure) noexcept
{
    try
    {
        job();
    }
    catch (...)
    {
        try
        {
            onFailure();
        }
        catch (...)
        {
        }
    }
}
} // namespace

LarimenProcessor::RawValue::RawValue (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
    : value (tree.getRawParameterValue (id))
{
    auto* parameter = tree.getParameter (id);
    jassert (value != nullptr && parameter != nullptr);
    fallback = parameter->convertFrom0to1 (parameter->getDefaultValue());
}

float LarimenProcessor::RawValue::get() const noexcept
{
    const float v = value->load();
    return std::isfinite (v) ? v : fallback;
}

LarimenProcessor::ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& tree)
    : target (tree, paramIds::target),
      rider (tree, paramIds::rider),
      output (tree, paramIds::output),
      deEsser (tree, paramIds::deEsser),
      match (tree, paramIds::match),
      deNoiser (tree, paramIds::deNoiser),
      on (tree, paramIds::on),
      autoSet (tree, paramIds::autoSet),
      voiceProfile (tree, paramIds::voiceProfile)
{
    for (int band = 1; band <= paramIds::numBands; ++band)
    {
        bandFreq.emplace_back (tree, paramIds::bandFreq (band));
        bandGain.emplace_back (tree, paramIds::bandGain (band));
    }
}

//==============================================================================
// The type of the state's tree, which a loaded state must have.
static const char* const stateTreeType = "Parameters";

LarimenProcessor::LarimenProcessor (WorkerPool::Mode poolMode)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateTreeType, createParameters()),
      parameterValues (apvts),
      pool (poolMode)
{
    RealFft::loadLibrary();

    for (int band = 1; band <= paramIds::numBands; ++band)
    {
        apvts.addParameterListener (paramIds::bandFreq (band), this);
        apvts.addParameterListener (paramIds::bandGain (band), this);
    }
    apvts.addParameterListener (paramIds::voiceProfile, this);
    // Every parameter is the tree's, in its order.
    for (int index = 0; index < getParameters().size(); ++index)
    {
        valuesByIndex.emplace_back (apvts, parameterAt (index)->paramID);
        indexOfId.emplace (parameterAt (index)->paramID, index);
    }
    for (int band = 1; band <= paramIds::numBands; ++band)
        bandIndices[(size_t) band - 1] = { indexOf (paramIds::bandFreq (band)), indexOf (paramIds::bandGain (band)) };
    matchIndex = indexOf (paramIds::match);
    autoIndex = indexOf (paramIds::autoSet);
    stateShape = std::make_shared<const StateShape> (shapeOf (apvts.copyState()));

    autoSeen = parameterValues.autoSet.get() >= 0.5f;
    onSeen = parameterValues.on.get() >= 0.5f;
    profileSeen = profileIndexFrom (parameterValues.voiceProfile.get());
    constexpr int followIntervalMs = 50;
    engineFollower.startTimer (followIntervalMs);
}

LarimenProcessor::~LarimenProcessor()
{
    engineFollower.stopTimer();
    removeAllJobsAndWait();

    for (int band = 1; band <= paramIds::numBands; ++band)
    {
        apvts.removeParameterListener (paramIds::bandFreq (band), this);
        apvts.removeParameterListener (paramIds::bandGain (band), this);
    }
    apvts.removeParameterListener (paramIds::voiceProfile, this);

    // A change that arrived while the listeners were being removed may have posted one more job.
    removeAllJobsAndWait();
}

void LarimenProcessor::removeAllJobsAndWait()
{
    // The timed wait can give up while a job still runs; the job must finish before anything it
    // touches is resized or destroyed.
    while (! pool.removeAllJobs (jobWaitMilliseconds))
    {
    }
}

std::function<void()> LarimenProcessor::guardedJob (std::function<void()> job, std::function<void()> onFailure)
{
    return [job = std::move (job), onFailure = std::move (onFailure)]
    {
        runGuarded (job, [&onFailure]
                    {
                        if (onFailure)
                            onFailure();
                    });
    };
}

void LarimenProcessor::postJob (std::function<void()> job, std::function<void()> onFailure)
{
    auto guarded = guardedJob (std::move (job), std::move (onFailure));

    // A job posted while the processor is being prepared (a parameter changed on another thread,
    // a job that was running when the preparation began) would meet the buffers being resized: it
    // waits until the preparation is over.
    const juce::ScopedLock gate (jobGate);
    if (preparing)
        heldJobs.push_back (std::move (guarded));
    else
        pool.addJob (std::move (guarded));
}

juce::ThreadPoolJob::JobStatus LarimenProcessor::LearnJob::runJob()
{
    // Every run reports, with or without a result: the report takes the engine out of computing.
    const int forPass = pass.load();
    std::unique_ptr<LearnResult> result;
    runGuarded ([&] { result = owner.runLearnJob (forPass); }, [&] { result.reset(); });
    owner.reportLearnResult (forPass, std::move (result));
    return jobHasFinished;
}

bool LarimenProcessor::postLearnJob (int forPass)
{
    if (preparing.load() || pool.contains (&learnJob))
        return false;

    learnJob.pass = forPass;
    pool.addJob (&learnJob);
    return true;
}

void LarimenProcessor::holdJobs()
{
    {
        const juce::ScopedLock gate (jobGate);
        preparing = true;
    }
    removeAllJobsAndWait();
}

void LarimenProcessor::releaseHeldJobs()
{
    const juce::ScopedLock gate (jobGate);
    preparing = false;

    // A reference load that the preparation stopped or took off the queue goes first again.
    if (pendingReference != juce::File())
        heldJobs.insert (heldJobs.begin(), guardedJob ([this] { loadPendingReference(); }, {}));

    for (auto& job : heldJobs)
        pool.addJob (std::move (job));
    heldJobs.clear();
}

//==============================================================================
const juce::String LarimenProcessor::getName() const { return "Larimen Demo"; }
void LarimenProcessor::releaseResources() {}
double LarimenProcessor::getTailLengthSeconds() const { return 0.0; }
bool LarimenProcessor::acceptsMidi() const { return false; }
bool LarimenProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* LarimenProcessor::createEditor()
{
    if (editorFactory)
        return editorFactory (*this);
    return new juce::GenericAudioProcessorEditor (*this);
}

bool LarimenProcessor::hasEditor() const { return true; }
int LarimenProcessor::getNumPrograms() { return 1; }
int LarimenProcessor::getCurrentProgram() { return 0; }
void LarimenProcessor::setCurrentProgram (int) {}

// Hosts and validators reject a program without a name.
const juce::String LarimenProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void LarimenProcessor::changeProgramName (int, const juce::String&) {}

void LarimenProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = stateInForce();
    // A pass is not part of the project.
    if (auto* autoSet = apvts.getParameter (paramIds::autoSet))
        parameterTree::setValue (state, *autoSet, 0.0f);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::ValueTree LarimenProcessor::stateInForce()
{
    // Copied whole between two looks at what moved: settings put in flight or landing meanwhile
    // make the copy start again.
    for (;;)
    {
        int moves = 0;
        SharedShape shape;
        std::optional<Settings> inFlight;
        {
            const juce::ScopedLock settings (settingsLock);
            inFlight = settingsInFlight;
            moves = settingsMoves;
            shape = stateShape;
        }
        if (inFlight.has_value())
            return stateOf (std::move (*inFlight));

        auto values = heldValues();
        const auto bands = matchEq.getBands();
        {
            const juce::ScopedLock settings (settingsLock);
            if (settingsMoves != moves)
                continue;
        }

        // The band table in force is the EQ that plays, and it takes every band edit at once: the
        // band parameters are saved from it, at the depth saved, never as the flow has yet to write
        // them (cleared while a pass runs, or still at an earlier "MATCH").
        constexpr float sameGainDb = 1.0e-4f;
        const float depth = values[(size_t) matchIndex] / 100.0f;
        const float gainsWrittenAt = depthSeen.load();
        const bool gainsBehindTheDepth = gainsWrittenAt >= 0.0f && std::abs (depth - gainsWrittenAt) > depthTolerance;
        for (size_t b = 0; b < bandIndices.size(); ++b)
        {
            const auto [frequency, gain] = bandIndices[b];
            values[(size_t) frequency] = parameterTree::asHeld (*parameterAt (frequency), bands.freqHz[b]);
            // At depth 0 every band plays flat, and the table keeps a gain set there as it is: such a
            // gain, which the parameter still shows, is saved as set.
            const float shown = values[(size_t) gain];
            const bool setAtDepthZero = depth <= 0.0f && ! gainsBehindTheDepth && std::abs (shown - bands.gainDb[b]) <= sameGainDb;
            if (! setAtDepthZero)
                values[(size_t) gain] = parameterTree::asHeld (*parameterAt (gain), depth * bands.gainDb[b]);
        }
        return withValues (*shape, values);
    }
}

// Read from the parameters themselves, not through a copy of the tree, which takes the tree's lock:
// a host may take a state from inside a parameter's notification while a load on another thread
// holds that lock and waits to notify the same parameter.
LarimenProcessor::StateValues LarimenProcessor::heldValues() const
{
    StateValues values;
    values.reserve (valuesByIndex.size());
    for (const auto& value : valuesByIndex)
        values.push_back (value.get());
    return values;
}

int LarimenProcessor::indexOf (const juce::String& id) const
{
    const auto found = indexOfId.find (id);
    return found != indexOfId.end() ? found->second : -1;
}

juce::RangedAudioParameter* LarimenProcessor::parameterAt (int index) const
{
    return static_cast<juce::RangedAudioParameter*> (getParameters()[index]);
}

LarimenProcessor::StateShape LarimenProcessor::shapeOf (const juce::ValueTree& tree) const
{
    const auto& names = parameterTree::names();
    StateShape shape;
    const auto children = (size_t) tree.getNumChildren();
    shape.parameterOfChild.reserve (children);
    shape.loadedOfChild.reserve (children);
    shape.valueOfChild.reserve (children);
    bool parametersOnly = tree.getNumProperties() == 0;
    for (const auto& child : tree)
    {
        const int index = indexOf (child.getProperty (names.id).toString());
        const auto* value = child.getPropertyPointer (names.value);
        shape.parameterOfChild.push_back (index);
        shape.loadedOfChild.push_back (value != nullptr ? *value : juce::var());
        shape.valueOfChild.push_back (value != nullptr ? (float) *value : std::numeric_limits<float>::quiet_NaN());
        parametersOnly = parametersOnly && index >= 0 && child.hasType (names.child) && child.getNumChildren() == 0
                         && child.getNumProperties() == (value != nullptr ? 2 : 1);
    }
    if (! parametersOnly)
        shape.tree = tree;
    return shape;
}

void LarimenProcessor::StateShape::setLoaded (size_t child, float value)
{
    loadedOfChild[child] = value;
    valueOfChild[child] = value;
}

void LarimenProcessor::StateShape::addChild (int parameter)
{
    parameterOfChild.push_back (parameter);
    loadedOfChild.emplace_back();
    valueOfChild.push_back (std::numeric_limits<float>::quiet_NaN());
}

// A child that holds its value already keeps it as loaded, as the parameter tree itself leaves it:
// what was loaded is saved again as it was written.
juce::ValueTree LarimenProcessor::withValues (const StateShape& shape, const StateValues& values) const
{
    const auto& names = parameterTree::names();
    if (shape.tree.isValid())
    {
        auto state = shape.tree.createCopy();
        for (int i = 0; i < state.getNumChildren(); ++i)
            if (const int index = shape.parameterOfChild[(size_t) i]; index >= 0)
                if (const float value = values[(size_t) index]; value != shape.valueOfChild[(size_t) i])
                    state.getChild (i).setProperty (names.value, value, nullptr);
        return state;
    }

    juce::ValueTree state (stateTreeType);
    for (size_t i = 0; i < shape.parameterOfChild.size(); ++i)
    {
        const int index = shape.parameterOfChild[i];
        const float value = values[(size_t) index];
        juce::ValueTree child (names.child);
        child.setProperty (names.id, parameterAt (index)->paramID, nullptr);
        child.setProperty (names.value, value == shape.valueOfChild[i] ? shape.loadedOfChild[i] : juce::var (value), nullptr);
        state.appendChild (child, nullptr);
    }
    return state;
}

LarimenProcessor::Settings LarimenProcessor::settingsWith (StateValues values)
{
    const juce::ScopedLock settings (settingsLock);
    return { stateShape, std::move (values) };
}

// A value a host left non-finite is saved as the parameter's default.
juce::ValueTree LarimenProcessor::stateOf (Settings settings) const
{
    for (size_t index = 0; index < settings.values.size(); ++index)
        if (! std::isfinite (settings.values[index]))
            settings.values[index] = valuesByIndex[index].fallback;
    return withValues (*settings.shape, settings.values);
}

void LarimenProcessor::landSettings()
{
    if (settingsInFlight.has_value())
    {
        settingsInFlight.reset();
        ++settingsMoves;
    }
}

void LarimenProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (stateTreeType))
        return;

    // One load at a time: two on different threads could put one state in flight while the
    // other's replaces the tree last. Held across the tree's replace, whose lock (held while it
    // notifies) this adds no new order to, and never taken while one of ours is held.
    const juce::ScopedLock oneLoad (loadLock);

    auto state = juce::ValueTree::fromXml (*xml);
    auto shape = shapeOf (state);
    const auto& valueProperty = parameterTree::names().value;

    // What stands once it is loaded, as the parameter tree makes it stand: every parameter at its
    // default, then each child in order at its value (at the default when it holds none), so that
    // of two for one parameter the later stands. It is in flight until then, and the learn flow,
    // which writes nothing over it, ends a pass under way and lets it stand.
    StateValues stands;
    stands.reserve (valuesByIndex.size());
    for (const auto& value : valuesByIndex)
        stands.push_back (value.fallback);
    std::vector<bool> held (valuesByIndex.size(), false);
    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        auto child = state.getChild (i);
        const int index = shape.parameterOfChild[(size_t) i];
        if (index < 0)
            continue;
        held[(size_t) index] = true;
        if (! child.hasProperty (valueProperty))
        {
            stands[(size_t) index] = valuesByIndex[(size_t) index].fallback;
            continue;
        }
        const float loaded = shape.valueOfChild[(size_t) i];
        float value = loaded;
        // Loading a state never starts a pass: one stored with "AUTO" on (by an older version, or by
        // a host that kept its own copy) loads with it off, every copy of it a damaged state holds.
        if (index == autoIndex)
            value = 0.0f;
        // A damaged project's non-finite value leaves the parameter where it is.
        else if (! std::isfinite (value))
        {
            const auto& parameter = *parameterAt (index);
            const float current = parameter.convertFrom0to1 (parameter.getValue());
            value = std::isfinite (current) ? current : valuesByIndex[(size_t) index].fallback;
        }
        if (value != loaded)
        {
            child.setProperty (valueProperty, value, nullptr);
            shape.setLoaded ((size_t) i, value);
        }
        stands[(size_t) index] = parameterTree::asHeld (*parameterAt (index), value);
    }
    // The tree gives a parameter the state lacks a child of its own, which is saved with it again,
    // as is whatever else the state holds.
    for (size_t index = 0; index < held.size(); ++index)
        if (! held[index])
        {
            state.appendChild (juce::ValueTree (parameterTree::names().child,
                                                { { parameterTree::names().id, parameterAt ((int) index)->paramID } }),
                               nullptr);
            shape.addChild ((int) index);
        }

    const bool keepsTheTree = shape.tree.isValid();
    const auto shared = std::make_shared<const StateShape> (std::move (shape));
    Settings standing { shared, std::move (stands) };
    {
        const juce::ScopedLock settings (settingsLock);
        ++loadsUnderWay;
        ++loadsBegun;
        settingsInFlight = std::move (standing);
        ++settingsMoves;
    }

    // A shape that keeps the tree keeps it as it is, for states taken on any thread: the parameter
    // tree takes a copy then.
    apvts.replaceState (keepsTheTree ? state.createCopy() : state);

    const juce::ScopedLock settings (settingsLock);
    stateShape = shared;
    // A tick of the flow under way meanwhile lands it once it has made it stand, and so does the
    // last of loads that overlap.
    if (--loadsUnderWay == 0 && ! tickUnderWay)
    {
        takeRecalledBands();
        landSettings();
    }
}

// Whoever lands a loaded state takes its bands, with the settings lock held: only once every
// parameter holds its recalled value, and never overwritten by a reading made before.
void LarimenProcessor::takeRecalledBands()
{
    takeBandTableFromParameters();
    // The recalled band gains are at the recalled depth.
    depthSeen = parameterValues.match.get() / 100.0f;
}

void LarimenProcessor::takeBandTableFromParameters()
{
    // Every band is taken from its parameters, all in one, as its own change would write it. After
    // a restore this matters because the tree restores its parameters in id order, so each band
    // was stored at whatever depth "MATCH" had at that moment.
    std::array<std::pair<float, float>, paramIds::numBands> table;
    for (int band = 1; band <= paramIds::numBands; ++band)
        table[(size_t) band - 1] = bandFromParameters (band);
    {
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        for (size_t i = 0; i < table.size(); ++i)
        {
            matchEq.bands.freqHz[i] = table[i].first;
            matchEq.bands.gainDb[i] = table[i].second;
        }
    }
    matchEq.bandsChanged = true;
}

bool LarimenProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getChannelSet (false, 0);
    const auto in = layouts.getChannelSet (true, 0);
    if (out == juce::AudioChannelSet::mono())
        return in == juce::AudioChannelSet::mono();
    if (out == juce::AudioChannelSet::stereo())
        return in == juce::AudioChannelSet::stereo();
    return false;
}

//==============================================================================
void LarimenProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    holdJobs();
    // A learn flow installing a result, or taking the engine out of a pass, finishes first; then
    // the engine drops a pass that measures or computes, and the flow learns of it from the state.
    const juce::ScopedLock engineState (engineStateLock);

    // A host that passes no usable rate or block size still gets a working instance.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = 44100.0;
    samplesPerBlock = juce::jmax (1, samplesPerBlock);

    currentSampleRate = sampleRate;
    currentBlockSize = samplesPerBlock;
    numChannels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) currentBlockSize,
                                        (juce::uint32) juce::jmax (0, numChannels) };

    {
        const juce::ScopedLock captureMemory (captureMemoryLock);
        denoiser.prepare (spec);
    }
    setLatencySamples (denoiser.fftSize);
    voiceGate.prepare (spec);

    // A profile job the preparation took off the queue is done here.
    if (const int profile = profileIndexFrom (parameterValues.voiceProfile.get()); profile != matchEq.voiceProfile.load())
    {
        matchEq.voiceProfile = profile;
        ++matchEq.profileGeneration;
    }
    matchEq.prepare (spec);
    previousLearnState = LearnState::idle;

    rider.prepare (sampleRate);
    deEsser.prepare (sampleRate, samplesPerBlock);

    deEssBandProfile = -1;
    updateDeEsserBands();

    outputGain.prepare (spec);
    outputGain.reset();
    outputGain.setRampDurationSeconds (outputRampSeconds);

    dryBuffer.setSize (juce::jmax (1, numChannels), samplesPerBlock);
    bypassMixInitialized = false;
    bypassRampSamples = juce::jmax (1, (int) (sampleRate * bypassFadeSeconds));
    numOutputChannels = getTotalNumOutputChannels();

    bypassDelay.prepare (numOutputChannels, denoiser.fftSize);
    bypassFeed.setSize (juce::jmax (1, numOutputChannels), samplesPerBlock);

    // An editor opened before the first prepare has switched the feed on with no ring to fill.
    {
        const juce::SpinLock::ScopedLockType ringLock (analyzerRingLock);
        if (analyzerWanted)
            sizeAnalyzerRing();
    }

    ++preparations;
    releaseHeldJobs();
}

void LarimenProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int channelCount = juce::jmin (numOutputChannels, buffer.getNumChannels(), maxChannels);
    const int totalSamples = buffer.getNumSamples();
    if (currentBlockSize <= 0 || channelCount <= 0)
        return;

    float* const* hostChannels = buffer.getArrayOfWritePointers();
    sanitiseInput (hostChannels, channelCount, totalSamples);

    // The host may bypass the plug-in at any block: the bypass line always holds the latest input,
    // so that a bypass continues from it.
    bypassDelay.push (buffer, channelCount);

    if (resumingFromBypass)
    {
        resumingFromBypass = false;
        deEsser.resetFilterStates();
        matchEq.resetFilterStates();
    }

    // A host block longer than the prepared size runs as several blocks of at most that size,
    // so that no buffer sized in prepareToPlay is overrun.
    float* chunkChannels[maxChannels] = {};
    int offset = 0;
    do
    {
        const int n = juce::jmin (currentBlockSize, totalSamples - offset);
        for (int c = 0; c < channelCount; ++c)
            chunkChannels[c] = hostChannels[c] + offset;
        processChunk (chunkChannels, channelCount, n);
        offset += n;
    } while (offset < totalSamples);
}

void LarimenProcessor::processChunk (float* const* channels, int channelCount, int n)
{
    bypassed = parameterValues.on.get() < 0.5f;
    voiceGate.enabled = true;

    denoiser.amount = Denoiser::amountForDepthPercent (parameterValues.deNoiser.get());

    const float targetDb = parameterValues.target.get();
    const float riderPercent = parameterValues.rider.get();
    rider.targetDb = targetDb;
    rider.amount = juce::jlimit (0.0f, 1.0f, riderPercent / 100.0f);
    const auto thresholdDb = (float) ((double) targetDb - (30.0 - 0.1 * (double) riderPercent));
    rider.rideThreshold = std::pow (10.0f, thresholdDb / 20.0f);

    const float depth = parameterValues.match.get() / 100.0f;
    if (std::abs (depth - matchEq.amount.load()) > 0.001f)
    {
        matchEq.amount = depth;
        if (matchEq.learnState.load() == LearnState::learned && ! matchEq.fading)
            matchEq.updateFilters();
    }

    const float deEsserPercent = parameterValues.deEsser.get();
    deEsser.enabled = deEsserPercent > 0.5f;
    if (deEsser.enabled)
        deEsser.thresholdDb = deEsserThresholdFor (deEsserPercent);
    updateDeEsserBands();

    takeLearnCommand();

    juce::AudioBuffer<float> block (channels, channelCount, n);

    const float target = bypassed.load() ? 0.0f : 1.0f;
    if (! bypassMixInitialized)
    {
        bypassMix = target;
        bypassMixInitialized = true;
    }
    const bool runChain = target > 0.0f || bypassMix > 0.0f;
    const bool fade = bypassMix != target && n <= dryBuffer.getNumSamples();
    const int dryChannels = juce::jmin (dryBuffer.getNumChannels(), channelCount);

    if (runChain)
    {
        if (matchEq.learnState.load() == LearnState::learning && denoiser.captureEnabled && ! denoiser.capture.empty()
            && ! touchingCapture.load())
        {
            const int captureSize = (int) denoiser.capture.size();
            const float scale = (float) channelCount;
            for (int j = 0; j < n; ++j)
            {
                float sum = 0.0f;
                for (int c = 0; c < channelCount; ++c)
                    sum += channels[c][j];
                denoiser.capture[(size_t) denoiser.captureWritePos] = sum / scale;
                denoiser.captureWritePos = (denoiser.captureWritePos + 1) % captureSize;
                denoiser.captureCount = juce::jmin (denoiser.captureCount + 1, captureSize);
            }
        }

        denoiser.process (block);

        if (fade)
            for (int c = 0; c < dryChannels; ++c)
                dryBuffer.copyFrom (c, 0, block, c, 0, n);

        voiceGate.process (block);
        const bool voiceActive = voiceGate.voiceActive;

        const int state = matchEq.learnState.load();
        deEsser.learning = state == LearnState::learning || state == LearnState::computing;
        deEsser.process (block);

        matchEq.process (block, voiceActive);
        rider.process (block, voiceActive);

        applyMakeUpGain (block, juce::Decibels::decibelsToGain (riderPercent / 100.0f * riderMakeUpDb));

        outputGain.setGainLinear (juce::Decibels::decibelsToGain (parameterValues.output.get()));
        juce::dsp::AudioBlock<float> audioBlock (block);
        outputGain.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));

        analyzerWriting = true;
        if (analyzerEnabled.load())
            pushAnalyzerBlock (block, channelCount, analyzerFifo, analyzerBuffer);
        analyzerWriting = false;
    }
    else
    {
        // Only the de-noiser runs, so its delay line and the reported latency stay the same.
        denoiser.process (block);
        outputGain.setGainLinear (juce::Decibels::decibelsToGain (parameterValues.output.get()));
        outputGain.reset();
    }

    if (fade)
    {
        const float step = 1.0f / (float) bypassRampSamples;
        float m = bypassMix;
        for (int j = 0; j < n; ++j)
        {
            m = target > m ? juce::jmin (m + step, target) : juce::jmax (m - step, target);
            for (int c = 0; c < dryChannels; ++c)
            {
                float* wet = block.getWritePointer (c);
                wet[j] = (1.0f - m) * dryBuffer.getSample (c, j) + m * wet[j];
            }
        }
        bypassMix = m;
    }
    else
    {
        bypassMix = target;
    }

    syncDenoiserWithLearn();
}

void LarimenProcessor::takeLearnCommand()
{
    int slot = matchEq.learnCommand.load();
    if (slot == LearnCommand::none || matchEq.learnState.load() == LearnState::computing)
        return;

    // A command written between the load and the exchange stays pending for the next block.
    if (! matchEq.learnCommand.compare_exchange_strong (slot, LearnCommand::none))
        return;

    const int state = matchEq.learnState.load();
    const int command = LearnCommand::commandOf (slot);
    if (command == LearnCommand::start)
    {
        const int pass = LearnCommand::passOf (slot);
        if (state == LearnState::learning && matchEq.passInEngine.load() == pass)
            return;

        // Another pass measuring is replaced: only the learn flow asks, and it asks for the pass
        // it owns. The engine returns to where it was before the first of them when this one ends
        // without a result; the pass measures into its own sums and the learn job works out the
        // spectrum in dB from them.
        if (state != LearnState::learning)
            matchEq.stateBeforePass = state == LearnState::learned ? LearnState::learned : LearnState::idle;
        else
            denoiser.captureWritePos = denoiser.captureCount = 0;
        matchEq.learnState = LearnState::learning;
        matchEq.learnedSeconds = 0.0f;
        matchEq.voicedSamples = matchEq.contiguousVoicedSamples = 0;
        matchEq.framesAnalysed = 0;
        matchEq.hopPeaks.clear();
        matchEq.hopPeak = 0.0f;
        std::fill (matchEq.powerSums.begin(), matchEq.powerSums.end(), 0.0);
        // Stored once the state says learning, so that whoever sees the number sees the pass.
        matchEq.passInEngine = pass;
    }
    else if (command == LearnCommand::reset)
    {
        matchEq.reset();
    }
    else if (command == LearnCommand::cancel && state == LearnState::learning)
    {
        // While measuring, a pass has changed nothing in force: the engine returns to where it was
        // before it (the state's change takes the capture off at the end of the block).
        matchEq.learnedSeconds = 0.0f;
        matchEq.voicedSamples = matchEq.contiguousVoicedSamples = 0;
        std::fill (matchEq.powerSums.begin(), matchEq.powerSums.end(), 0.0);
        returnToStateBeforePass();
    }
}

// A design in force before the pass plays again, faded in from its filters at rest.
void LarimenProcessor::returnToStateBeforePass()
{
    const int before = matchEq.stateBeforePass.load();
    if (before == LearnState::learned)
        matchEq.newEqReady = true;
    matchEq.learnState = before;
}

void LarimenProcessor::applyMakeUpGain (juce::AudioBuffer<float>& block, float gain)
{
    if (previousMakeUpGain < 0.0f)
        previousMakeUpGain = gain;

    const int n = block.getNumSamples();
    if (n > 0)
    {
        const float step = (gain - previousMakeUpGain) / (float) n;
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* samples = block.getWritePointer (c);
            float factor = previousMakeUpGain;
            for (int j = 0; j < n; ++j)
            {
                samples[j] *= factor;
                factor += step;
            }
        }
    }
    previousMakeUpGain = gain;
}

void LarimenProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int channelCount = juce::jmin (numOutputChannels, buffer.getNumChannels(), maxChannels);
    sanitiseInput (buffer.getArrayOfWritePointers(), channelCount, buffer.getNumSamples());
    feedDenoiserWhileBypassed (buffer, channelCount);
    resumingFromBypass = true;
    bypassDelay.process (buffer);
}

void LarimenProcessor::feedDenoiserWhileBypassed (const juce::AudioBuffer<float>& buffer, int channelCount)
{
    const int chunkSize = bypassFeed.getNumSamples();
    channelCount = juce::jmin (channelCount, bypassFeed.getNumChannels());
    if (currentBlockSize <= 0 || channelCount <= 0)
        return;

    for (int offset = 0; offset < buffer.getNumSamples(); offset += chunkSize)
    {
        const int n = juce::jmin (chunkSize, buffer.getNumSamples() - offset);
        for (int c = 0; c < channelCount; ++c)
            bypassFeed.copyFrom (c, 0, buffer, c, offset, n);
        juce::AudioBuffer<float> chunk (bypassFeed.getArrayOfWritePointers(), channelCount, n);
        denoiser.process (chunk);
    }
}

//==============================================================================
void LarimenProcessor::pushAnalyzerBlock (const juce::AudioBuffer<float>& block, int channelCount,
                                          juce::AbstractFifo& fifo, juce::AudioBuffer<float>& ring)
{
    const int n = block.getNumSamples();
    if (fifo.getFreeSpace() < n)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (n, start1, size1, start2, size2);

    if (size1 > 0)
        ring.copyFrom (0, start1, block, 0, 0, size1);
    if (size2 > 0)
        ring.copyFrom (0, 0, block, 0, size1, size2);

    for (int c = 1; c < channelCount; ++c)
    {
        if (size1 > 0)
            ring.addFrom (0, start1, block, c, 0, size1);
        if (size2 > 0)
            ring.addFrom (0, 0, block, c, size1, size2);
    }

    fifo.finishedWrite (size1 + size2);
    analyzerHasNewData = true;
}

void LarimenProcessor::setAnalyzerEnabled (bool shouldBeEnabled)
{
    // A preparation on the host's thread sizes the ring under the same lock, and switches the
    // feed on only while the editor wants it: the editor's last word stands.
    const juce::SpinLock::ScopedLockType ringLock (analyzerRingLock);
    analyzerWanted = shouldBeEnabled;
    if (shouldBeEnabled)
        sizeAnalyzerRing();
    analyzerEnabled = shouldBeEnabled;
}

// One second of the processed signal, emptied. Leaves the feed switched on. Called with
// analyzerRingLock held.
void LarimenProcessor::sizeAnalyzerRing()
{
    const double rate = currentSampleRate.load();
    if (! (rate > 0.0))
        return;

    // Let a write that began before the feed was switched off finish before resizing.
    analyzerEnabled = false;
    while (analyzerWriting.load())
        juce::Thread::yield();

    const int size = (int) rate;
    analyzerFifo.setTotalSize (size);
    analyzerBuffer.setSize (1, size);
    analyzerFifo.reset();
    analyzerBuffer.clear();
    analyzerEnabled = true;
}

//==============================================================================
void LarimenProcessor::syncDenoiserWithLearn()
{
    const int s = matchEq.learnState.load();
    const int p = previousLearnState;
    const auto inPass = [] (int state) { return state == LearnState::learning || state == LearnState::computing; };

    if (s == LearnState::learning && p != LearnState::learning)
    {
        denoiser.captureWritePos = denoiser.captureCount = 0;
        denoiser.captureEnabled = true;
        denoiser.activeThresholds = -1;
    }
    else if (p == LearnState::learning && s == LearnState::computing)
    {
        // Tried again on the next block while it cannot be posted.
        if (! postLearnJob (matchEq.passInEngine.load()))
            return;
    }
    else if (inPass (p) && ! inPass (s))
    {
        // The pass is over: the capture stops, and the thresholds in force come back (the pass's
        // own, when the learn flow has installed its result).
        denoiser.captureEnabled = false;
        denoiser.applyLearnedProfile();
    }

    previousLearnState = s;
}

float LarimenProcessor::deEsserThresholdFor (float percent)
{
    constexpr float thresholdRangeDb = -70.0f; // the threshold at "DeESSER" 100
    return juce::jlimit (0.0f, 1.0f, percent / 100.0f) * thresholdRangeDb;
}

float LarimenProcessor::clampDeEsserFrequency (float hz)
{
    // Below 3 kHz the de-esser would dull the voice; above 8.5 kHz it would miss the sibilance.
    return hz < 3000.0f ? 3000.0f : juce::jmin (8500.0f, hz);
}

void LarimenProcessor::updateDeEsserBands()
{
    if (hasLearnedDeEssBand.load())
    {
        deEsser.crossoverHz = clampDeEsserFrequency (learnedDeEssCrossoverHz.load());
        deEsser.detectorHz = clampDeEsserFrequency (learnedDeEssPeakHz.load());
        return;
    }

    const int profile = (int) parameterValues.voiceProfile.get();
    if (profile == deEssBandProfile.load())
        return;

    deEssBandProfile = profile;
    // Lower voices ("MAN", "TENOR") hiss lower than the others.
    const float f = (profile == 0 || profile == 2) ? 4500.0f : 6779.0f;
    deEsser.crossoverHz = clampDeEsserFrequency (std::pow (2.0f, -0.6f) * f);
    deEsser.detectorHz = clampDeEsserFrequency (f);
}

//==============================================================================
void LarimenProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Always reaches the engine, even when it changes inside the flow's band writes (a state loaded
    // there, or a recalled profile the flow writes again).
    if (parameterID == paramIds::voiceProfile)
    {
        const int index = profileIndexFrom (newValue);
        postJob ([this, index] { matchEq.setVoiceProfile (index); });
        return;
    }

    // The learn flow's own writes of the band parameters from the band table must not flow back
    // into it (on its thread; host automation on the audio thread in the same moment still counts).
    if (isWritingItsOwnBands())
        return;

    for (int band = 1; band <= paramIds::numBands; ++band)
    {
        if (parameterID == paramIds::bandFreq (band) || parameterID == paramIds::bandGain (band))
        {
            storeBand (band);
            return;
        }
    }
}

void LarimenProcessor::storeBand (int band)
{
    const auto [frequency, gain] = bandFromParameters (band);
    {
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        matchEq.bands.freqHz[band - 1] = frequency;
        matchEq.bands.gainDb[band - 1] = gain;
    }
    matchEq.bandsChanged = true;
}

std::pair<float, float> LarimenProcessor::bandFromParameters (int band) const
{
    const float frequency = parameterValues.bandFreq[(size_t) band - 1].get();
    float gain = parameterValues.bandGain[(size_t) band - 1].get();
    const float depth = parameterValues.match.get() / 100.0f;

    // The table holds gains at full depth; the engine scales them by the depth again and bounds
    // the gain in force, so the gain that plays is the parameter's at any depth.
    if (depth > 0.0f)
        gain /= depth;
    return { frequency, gain };
}

void LarimenProcessor::loadCustomReference (const juce::File& file)
{
    {
        const juce::ScopedLock gate (jobGate);
        pendingReference = file;
    }
    postJob ([this] { loadPendingReference(); });
}

void LarimenProcessor::loadPendingReference()
{
    juce::File file;
    {
        const juce::ScopedLock gate (jobGate);
        file = pendingReference;
    }
    if (file == juce::File())
        return;

    const bool loaded = matchEq.loadReference (file);

    // Stopped by a preparation (which posts the load again when it ends) or by closing.
    if (! loaded && poolJobShouldExit())
        return;

    {
        const juce::ScopedLock gate (jobGate);
        if (pendingReference == file)
            pendingReference = juce::File();
    }

    // "VoiceProfile" moves to the reference from the message thread, where the host sees the
    // write at once (the learn flow makes it).
    if (loaded)
        ++referencesLoaded;
}

