/*
 * Drives one owned LarimenProcessor through the calls a host makes. The constructor sets a
 * matching input and output layout and prepares the processor. run cuts each channel into blocks,
 * processes them and copies the results back. learn chains parameter writes, runs and polls of the
 * engine's follower to take a matchEq pass to its end. prepare stores the rate and block size that
 * run and learn fall back on, so re-preparing through it keeps those values in step.
 */
#include "ProcessorHarness.h"

ProcessorHarness::ProcessorHarness (int channels, double sampleRate, int blockSize, WorkerPool::Mode poolMode)
    : instance (std::make_unique<LarimenProcessor> (poolMode)), numChannels (channels), rate (sampleRate),
      preparedBlockSize (blockSize)
{
    // Any channel count other than 1 gets stereo, so 3 channels would still set a stereo layout.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    instance->setBusesLayout (layout);
    prepare (sampleRate, blockSize);
}

void ProcessorHarness::prepare (double sampleRate, int blockSize)
{
    rate = sampleRate;
    preparedBlockSize = blockSize;
    // The rate and size are set before prepareToPlay, as a host does, so the processor already
    // reports them inside prepareToPlay.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
}

void ProcessorHarness::setParameter (const juce::String& id, float value)
{
    auto* p = instance->apvts.getParameter (id);
    jassert (p != nullptr);
    // The value comes in the parameter's own range and is mapped to 0..1, the form
    // setValueNotifyingHost takes.
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

float ProcessorHarness::parameter (const juce::String& id)
{
    return instance->apvts.getRawParameterValue (id)->load();
}

std::vector<std::vector<float>> ProcessorHarness::run (const std::vector<std::vector<float>>& input, int blockSize)
{
    if (blockSize <= 0)
        blockSize = preparedBlockSize;

    // Length is taken from channel 0. With no channels, or with empty channels, the loop never
    // runs and the copy comes back unchanged.
    const int length = input.empty() ? 0 : (int) input[0].size();
    const int channels = (int) input.size();
    // Output starts as a copy of the input, so every channel already has its length, and each
    // block then overwrites its slice.
    std::vector<std::vector<float>> output (input);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        // The last block may be short: a length of 1000 with blockSize 512 gives blocks of 512 and
        // 488.
        const int n = std::min (blockSize, length - start);
        // The last argument keeps the buffer's storage when it shrinks for a short tail block. Old
        // content need not be kept, because each block is copied in right after.
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        instance->processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);
    }
    return output;
}

std::vector<float> ProcessorHarness::runMono (const std::vector<float>& input, int blockSize)
{
    // Each of the harness's channels gets a copy of the input, so a stereo harness processes two
    // identical channels.
    std::vector<std::vector<float>> channels ((size_t) numChannels, input);
    return run (channels, blockSize)[0];
}

bool ProcessorHarness::learn (const std::vector<float>& input)
{
    auto& eq = instance->matchEq;
    // The knobs a finished pass sets stay as the test set them.
    const juce::StringArray knobs { "DeESSER", "DeNOISER", "MATCH", "RIDER", "TARGET" };
    std::vector<float> before;
    for (const auto& id : knobs)
        before.push_back (parameter (id));

    // followEngine runs before the input, so the processor has acted on AUTO when the first block
    // arrives.
    setParameter ("AUTO", 1.0f);
    instance->followEngine();
    runMono (input);
    // Anything but learning after the input means the pass did not start or ended on its own, and
    // learn gives up at once.
    if (eq.learnState.load() != LearnState::learning)
        return false;
    // Told it has heard enough: as after a measured frame, so the job does not treat the pass as
    // one that analysed nothing.
    eq.framesAnalysed = std::max (1, eq.framesAnalysed.load());
    // The state is moved by hand, then one silent block is run, so that the learn job gets the
    // pass.
    eq.learnState = LearnState::computing;
    runMono (std::vector<float> ((size_t) preparedBlockSize, 0.0f));
    // followEngine is called on each try because the result counts as learned only once the
    // follower has taken it up.
    const bool learned = waitUntil ([this, &eq]
                                    {
                                        instance->followEngine();
                                        return eq.learnState.load() == LearnState::learned;
                                    });

    // The knobs are restored whether or not the wait succeeded.
    for (int i = 0; i < knobs.size(); ++i)
        setParameter (knobs[i], before[(size_t) i]);
    instance->followEngine(); // the band gains at the depth set again
    // A block in which the audio thread sees the pass end (and publishes its noise profile).
    runMono (std::vector<float> ((size_t) preparedBlockSize, 0.0f));
    return learned;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! condition())
    {
        // This is checked only after a failing try, so a condition that already holds returns true
        // even with a timeout of 0.
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return data;
}
