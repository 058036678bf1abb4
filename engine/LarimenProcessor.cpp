#include "engine/LarimenProcessor.h"

#include "engine/ParameterIds.h"
#include "engine/ParameterWrites.h"
#include "engine/PoolJob.h"

#include <cmath>

namespace
{
constexpr int jobWaitMilliseconds = 10000;
constexpr double outputRampSeconds = 0.3;
constexpr double bypassFadeSeconds = 0.02;
constexpr float riderMakeUpDb = 3.0f;        // make-up gain at "RIDER" 100
constexpr int customReferenceProfile = 4;
constexpr int maxChannels = 2; // mono or stereo: the only layouts accepted

// Beyond anything a real signal reaches, yet small enough that powers and filter states stay
// inside the float range.
constexpr float inputSampleLimit = 1.0e5f;

// MessageManager::isThisTheMessageThread takes a mutex; this test takes none, so the audio
// thread may ask it.
bool isMessageThread() noexcept
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr
        && messageManager->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}

// The processor whose band parameters this thread is writing from a design: its own writes do
// not flow back into the band table, which it takes from the parameters once they are all set.
thread_local const LarimenProcessor* writingBandsOf = nullptr;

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
LarimenProcessor::LarimenProcessor (WorkerPool::Mode poolMode)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameters()),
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

    autoSeen = parameterValues.autoSet.get() >= 0.5f;
    onSeen = parameterValues.on.get() >= 0.5f;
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
    runGuarded ([this]
                {
                    owner.runLearnJob();
                    owner.endLearnJob();
                },
                [this] { owner.endLearnJob(); });
    return jobHasFinished;
}

bool LarimenProcessor::postLearnJob()
{
    if (preparing.load() || pool.contains (&learnJob))
        return false;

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
    auto state = apvts.copyState();
    // A value a host left non-finite is saved as the parameter's default.
    replaceNonFiniteValues (state, [] (const juce::RangedAudioParameter&, float defaultValue) { return defaultValue; });

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void LarimenProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        if (xml->hasTagName (apvts.state.getType()))
        {
            auto state = juce::ValueTree::fromXml (*xml);
            // A damaged project's non-finite value leaves the parameter where it is.
            replaceNonFiniteValues (state, [] (const juce::RangedAudioParameter& parameter, float defaultValue)
                                    {
                                        const float current = parameter.convertFrom0to1 (parameter.getValue());
                                        return std::isfinite (current) ? current : defaultValue;
                                    });
            apvts.replaceState (state);
            takeBandTableFromParameters();
        }
    }
}

template <typename ReplacementFor>
void LarimenProcessor::replaceNonFiniteValues (juce::ValueTree& state, ReplacementFor&& replacementFor)
{
    static const juce::Identifier idProperty ("id"), valueProperty ("value"); // the tree's own names

    for (auto child : state)
    {
        if (! child.hasProperty (valueProperty))
            continue;

        auto* parameter = apvts.getParameter (child.getProperty (idProperty).toString());
        if (parameter == nullptr || std::isfinite ((float) child.getProperty (valueProperty)))
            continue;

        const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        child.setProperty (valueProperty, replacementFor (*parameter, defaultValue), nullptr);
    }
}

void LarimenProcessor::takeBandTableFromParameters (int designCount)
{
    // Every band is taken from its parameters, all in one, as its own change would write it. After
    // a restore this matters because the tree restores its parameters in id order, so each band
    // was stored at whatever depth "MATCH" had at that moment.
    std::array<std::pair<float, float>, paramIds::numBands> table;
    for (int band = 1; band <= paramIds::numBands; ++band)
        table[(size_t) band - 1] = bandFromParameters (band);
    {
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        // A design stored since the parameters were written from the table is newer than they are:
        // it stays, and is written next.
        if (designCount >= 0 && matchEq.designsStored.load() != designCount)
            return;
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
    // A cancelled pass's result put back here if the pool was emptied before it got to it.
    if (undoPending.load())
        undoPublishedPass();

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

    matchEq.voiceProfile = profileIndexFrom (parameterValues.voiceProfile.get());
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
    int command = matchEq.learnCommand.load();
    if (command == LearnCommand::none || matchEq.learnState.load() == LearnState::computing)
        return;

    // A command written between the load and the exchange stays pending for the next block.
    const int claimed = command == LearnCommand::start ? LearnCommand::starting : LearnCommand::none;
    if (! matchEq.learnCommand.compare_exchange_strong (command, claimed))
        return;

    const int state = matchEq.learnState.load();
    if (command == LearnCommand::start)
    {
        // Lets go of the slot once the pass is learning (a command stored meanwhile stays).
        const auto releaseSlot = [this]
        {
            int held = LearnCommand::starting;
            matchEq.learnCommand.compare_exchange_strong (held, LearnCommand::none);
        };
        if (state == LearnState::learning)
        {
            releaseSlot();
            return;
        }
        // The pass keeps what it replaces, so that a cancel or a failure can put it back. It
        // measures into its own sums; the voice spectrum in dB is worked out by the learn job.
        matchEq.stateBeforePass = state == LearnState::learned ? LearnState::learned : LearnState::idle;
        matchEq.levelDbBeforePass = matchEq.learnedLevelDb.load();
        matchEq.framesBeforePass = matchEq.framesAnalysed.load();
        matchEq.learnState = LearnState::learning;
        matchEq.learnedSeconds = 0.0f;
        matchEq.voicedSamples = matchEq.contiguousVoicedSamples = 0;
        matchEq.framesAnalysed = 0;
        matchEq.voiceSpectrumPending = false;
        matchEq.learnedLevelDb = -60.0f;
        matchEq.hopPeaks.clear();
        matchEq.hopPeak = 0.0f;
        std::fill (matchEq.powerSums.begin(), matchEq.powerSums.end(), 0.0);
        releaseSlot();
    }
    else if (command == LearnCommand::reset)
    {
        matchEq.reset();
    }
    else if (command == LearnCommand::cancel)
    {
        const bool userCancel = matchEq.cancelRestoresEarlierResult.exchange (false);
        if (state != LearnState::learning)
            return;
        // While measuring, a pass has changed nothing the learn job writes: the band table, the
        // spectra and the de-esser's results are still those from before it.
        matchEq.learnedSeconds = 0.0f;
        matchEq.voicedSamples = matchEq.contiguousVoicedSamples = 0;
        matchEq.voiceSpectrumPending = false;
        std::fill (matchEq.powerSums.begin(), matchEq.powerSums.end(), 0.0);
        matchEq.endPassWithoutResult (userCancel);
    }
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

    if (s == LearnState::learning && p != LearnState::learning)
    {
        denoiser.captureWritePos = denoiser.captureCount = 0;
        denoiser.captureEnabled = true;
        denoiser.activeThresholds = -1;
    }
    else if (p == LearnState::learning && s == LearnState::computing)
    {
        // Tried again on the next block while it cannot be posted.
        if (! postLearnJob())
            return;
    }
    else if (p == LearnState::learning && (s == LearnState::idle || s == LearnState::learned))
    {
        // Cancelled: the capture stops and the thresholds from before the pass are back.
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
    // Bulk writes of band parameters on the message thread, and the processor's own writes from a
    // design, must not flow back into the band table; host automation (audio thread) and the
    // pool's write of "VoiceProfile" in the same moment still count.
    if ((bulkParameterUpdate.load() && isMessageThread()) || writingBandsOf == this)
        return;

    if (parameterID == paramIds::voiceProfile)
    {
        const int index = profileIndexFrom (newValue);
        postJob ([this, index] { matchEq.setVoiceProfile (index); });
        return;
    }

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

void LarimenProcessor::requestLearnPass()
{
    {
        const juce::ScopedLock captureMemory (captureMemoryLock);

        // The audio thread records only while learning and the learn job reads the capture only
        // while computing; in any other state the capture is free. The flag is raised before the
        // state is read, and the audio thread reads the flag after it has entered learning, so a
        // pass begun meanwhile either is seen here or waits for the flag to fall.
        touchingCapture = true;
        const int state = matchEq.learnState.load();
        if (state == LearnState::idle || state == LearnState::learned)
            denoiser.makeCaptureResident();
        touchingCapture = false;
    }

    matchEq.learnCommand = LearnCommand::start;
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

    if (loaded)
    {
        if (auto* parameter = apvts.getParameter (paramIds::voiceProfile))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) customReferenceProfile));
    }
}

//==============================================================================
void LarimenProcessor::followEngine()
{
    bool autoOn = parameterValues.autoSet.get() >= 0.5f;
    const bool on = parameterValues.on.get() >= 0.5f;
    if (on != onSeen)
    {
        onSeen = on;
        // The sound switched while a pass measures: the pass would hear the wrong signal.
        if (matchEq.learnState.load() == LearnState::learning)
        {
            writeParameter (paramIds::autoSet, 0.0f);
            autoOn = false;
        }
    }

    if (autoOn != autoSeen)
    {
        autoSeen = autoOn;
        if (autoOn)
            startPass();
        else
            cancelPass();
    }
    else if (passOutstanding && startDeferred)
    {
        if (! startMustWait())
        {
            startDeferred = false;
            requestLearnPass();
        }
    }
    else if (passOutstanding)
    {
        // Ended once the audio thread has taken the start and neither measures nor computes. The
        // slot is read before the state: the audio thread empties it only once it is learning.
        const int command = matchEq.learnCommand.load();
        const int state = matchEq.learnState.load();
        if (command != LearnCommand::start && command != LearnCommand::starting && state != LearnState::learning
            && state != LearnState::computing)
            finishPass();
    }

    // Designs and depth while no pass of ours is under way: the pass ends with a write of its own.
    if (! passOutstanding && ! undoPending.load() && matchEq.learnState.load() == LearnState::learned)
    {
        writeNewDesign();
        rescaleBandGains();
    }
}

void LarimenProcessor::startPass()
{
    gainsBeforePass = bandGainsOfParameters();
    passOutstanding = true;
    passAwaitingApply = false;
    writeBandGains ({});
    startDeferred = startMustWait();
    if (! startDeferred)
        requestLearnPass();
}

bool LarimenProcessor::startMustWait() const
{
    // The result of a cancelled pass must be back before a new pass keeps it as the one before,
    // and a cancel still in the slot (stored as the pass stopped measuring) must reach its job.
    return undoPending.load() || matchEq.learnCommand.load() == LearnCommand::cancel;
}

void LarimenProcessor::cancelPass()
{
    if (! std::exchange (passOutstanding, false))
        return;

    if (! std::exchange (startDeferred, false) && ! cancelRunningPass() && passAwaitingApply.exchange (false))
    {
        // Published but not applied: its design is not written, and the pool puts back what was
        // there before it, after any job that may still be designing from it.
        designsWritten = matchEq.designsStored.load();
        undoPending = true;
        postJob ([this] { undoPublishedPass(); }, [this] { undoPending = false; });
    }
    writeBandGains (gainsBeforePass);
}

void LarimenProcessor::finishPass()
{
    passOutstanding = false;
    autoSeen = false;
    const bool published = passAwaitingApply.exchange (false);
    if (published && matchEq.learnState.load() == LearnState::learned)
    {
        applyFinishedPass();
        return;
    }

    // Ended without a result of its own (failed, dropped by a preparation, cancelled by a new
    // profile): the settings stay the user's.
    writeParameter (paramIds::autoSet, 0.0f);
    writeBandGains (gainsBeforePass);
}

void LarimenProcessor::applyFinishedPass()
{
    constexpr float appliedMatch = 100.0f, appliedRider = 50.0f;
    constexpr float targetBelowLevelDb = 2.0f, lowestTargetDb = -20.0f, highestTargetDb = -3.0f;

    writeParameter (paramIds::autoSet, 0.0f);
    writeParameter (paramIds::deEsser, matchEq.learnedDeEssAmount.load());
    if (const float denoise = suggestedDenoiserAmount.load(); denoise >= 0.0f)
        writeParameter (paramIds::deNoiser, denoise);
    writeParameter (paramIds::match, appliedMatch);
    writeParameter (paramIds::rider, appliedRider);
    writeParameter (paramIds::target, juce::jlimit (lowestTargetDb, highestTargetDb, matchEq.learnedLevelDb.load() - targetBelowLevelDb));

    // The bands at the full depth just set, and the table taken back from them as a reopened
    // project finds it.
    writeBandParametersFromTable();
}

bool LarimenProcessor::cancelRunningPass()
{
    // The audio thread is taking a start at this very moment: the pass is learning once it lets go.
    while (matchEq.learnCommand.load() == LearnCommand::starting)
        juce::Thread::yield();

    {
        // Under the lock in which the learn job publishes its result: a pass still computing
        // now will see the cancel.
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        const int state = matchEq.learnState.load();
        if (state == LearnState::learning)
        {
            matchEq.cancelRestoresEarlierResult = true;
            matchEq.learnCommand.exchange (LearnCommand::cancel);
            return true;
        }
        // Not in the command slot, where a start that follows would replace it.
        if (state == LearnState::computing)
        {
            computingPassCancelled = true;
            return true;
        }
    }

    // A start the audio thread has not taken yet (no playback) is withdrawn.
    int pending = LearnCommand::start;
    return matchEq.learnCommand.compare_exchange_strong (pending, LearnCommand::none);
}

void LarimenProcessor::writeNewDesign()
{
    if (matchEq.designsStored.load() != designsWritten)
        writeBandParametersFromTable();
}

// The band parameters show the learned gains at the "MATCH" depth.
void LarimenProcessor::rescaleBandGains()
{
    constexpr float rescaleTolerance = 0.001f;
    const float depth = parameterValues.match.get() / 100.0f;
    if (std::abs (depth - depthSeen) <= rescaleTolerance)
        return;
    writeBandGains (matchEq.getBands(), depth);
    depthSeen = depth;
}

void LarimenProcessor::writeBandParametersFromTable()
{
    EqBandTable bands;
    int design = 0;
    {
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        bands = matchEq.bands;
        design = matchEq.designsStored.load();
    }
    designsWritten = design;

    const float depth = parameterValues.match.get() / 100.0f;
    writeBandGains (bands, depth);
    {
        const juce::ScopedValueSetter<const LarimenProcessor*> mute (writingBandsOf, this);
        for (int band = 1; band <= paramIds::numBands; ++band)
            writeParameter (paramIds::bandFreq (band), bands.freqHz[band - 1]);
    }
    depthSeen = depth;

    // At depth 0 every gain parameter reads 0 dB, which says nothing of the design: the table keeps it.
    if (depth > 0.0f)
        takeBandTableFromParameters (design);
}

void LarimenProcessor::writeBandGains (const std::array<float, 10>& gainsDb)
{
    const juce::ScopedValueSetter<const LarimenProcessor*> mute (writingBandsOf, this);
    for (int band = 1; band <= paramIds::numBands; ++band)
        writeParameter (paramIds::bandGain (band), gainsDb[(size_t) band - 1]);
}

void LarimenProcessor::writeBandGains (const EqBandTable& bands, float depth)
{
    std::array<float, 10> gains;
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = depth * bands.gainDb[i];
    writeBandGains (gains);
}

void LarimenProcessor::writeParameter (const juce::String& id, float value)
{
    setParameterAsGesture (apvts.getParameter (id), value);
}

std::array<float, 10> LarimenProcessor::bandGainsOfParameters() const
{
    std::array<float, 10> gains;
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = parameterValues.bandGain[i].get();
    return gains;
}

