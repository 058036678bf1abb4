#pragma once

#include "engine/LarimenProcessor.h"

#include <functional>
#include <memory>
#include <vector>

// Drives a LarimenProcessor as a host would: sets a bus layout, prepares it, writes parameters
// through the host-facing interface and processes signals in blocks.
class ProcessorHarness
{
public:
    explicit ProcessorHarness (int channels = 2, double sampleRate = 44100.0, int blockSize = 512,
                               WorkerPool::Mode poolMode = WorkerPool::Mode::threaded);

    LarimenProcessor& processor() { return *instance; }
    double sampleRate() const { return rate; }

    void prepare (double sampleRate, int blockSize);

    // Sets a parameter in its own units, as a host or the editor would.
    void setParameter (const juce::String& id, float value);
    float parameter (const juce::String& id);

    // Processes the channels (equal lengths) in blocks of blockSize (0: the prepared size) and
    // returns what came out.
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input, int blockSize = 0);
    // Feeds the same mono signal to every channel and returns channel 0 of the output.
    std::vector<float> runMono (const std::vector<float>& input, int blockSize = 0);

    // A learn pass as the processor runs it: "AUTO" starts the pass, the input is captured, the
    // engine is told it has heard enough, the learn job runs on the worker thread and the
    // processor's follower applies the result. The knobs a finished pass sets are put back as they
    // were, so that a test keeps its own settings with the learned EQ. Returns false when the pass
    // did not end learned in time.
    bool learn (const std::vector<float>& input);

private:
    std::unique_ptr<LarimenProcessor> instance;
    int numChannels;
    double rate;
    int preparedBlockSize;
};

// The state the processor gives a host that saves it now.
juce::MemoryBlock stateOf (juce::AudioProcessor& processor);

// Polls the condition, sleeping between tries, until it holds or the timeout ends.
bool waitUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 10000);
