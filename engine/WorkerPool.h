#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <memory>

// Where the processor's worker jobs run: one thread named "Pool" that runs them one at a time, in
// the order posted. A pool made to be stepped runs no thread: its jobs wait until whoever holds it
// runs them one by one, so that a test decides exactly when each job runs against the audio and
// the message thread.
class WorkerPool
{
public:
    enum class Mode { threaded, stepped };

    explicit WorkerPool (Mode mode = Mode::threaded);
    ~WorkerPool();

    // A job the pool owns and deletes once it has run.
    void addJob (std::function<void()> job);
    // A job the poster owns; it stays alive until it has run or been removed.
    void addJob (juce::ThreadPoolJob* job);

    bool contains (const juce::ThreadPoolJob* job) const;

    // Takes every waiting job off the queue and asks a running one to stop, then waits for it up
    // to the timeout. Returns false when a job still runs.
    bool removeAllJobs (int timeoutMilliseconds);

    // Stepped pools only: runs the oldest waiting job on the calling thread. Returns false when
    // none waits.
    bool runNextJob();
    int numWaitingJobs() const;

private:
    const Mode mode;
    std::unique_ptr<juce::ThreadPool> threads;

    struct Waiting
    {
        std::function<void()> owned;
        juce::ThreadPoolJob* job = nullptr;
    };
    juce::CriticalSection queueLock;
    std::deque<Waiting> queue; // stepped pools only

    JUCE_DECLARE_NON_COPYABLE (WorkerPool)
};
