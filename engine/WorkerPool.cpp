/*
 * Runs jobs either on a one-thread JUCE ThreadPool or, in stepped mode, from a locked deque that
 * runNextJob drains on the caller's thread. Every public call checks threads to choose its path,
 * so a threaded pool never touches the queue.
 */
#include "engine/WorkerPool.h"

WorkerPool::WorkerPool (Mode poolMode) : mode (poolMode)
{
    // JUCE 7 has no ThreadPoolOptions: this is one worker named "Pool", default stack, normal priority.
    if (mode == Mode::threaded)
        threads = std::make_unique<juce::ThreadPool> (1, 0, juce::Thread::Priority::normal);
}

WorkerPool::~WorkerPool()
{
    // The thread stops with the pool; jobs still waiting are dropped.
    threads.reset();
}

void WorkerPool::addJob (std::function<void()> job)
{
    if (threads != nullptr)
    {
        threads->addJob (std::move (job));
        return;
    }
    const juce::ScopedLock lock (queueLock);
    queue.push_back ({ std::move (job), nullptr });
}

void WorkerPool::addJob (juce::ThreadPoolJob* job)
{
    if (threads != nullptr)
    {
        // Passing false means the pool never deletes the job; it stays the poster's.
        threads->addJob (job, false);
        return;
    }
    const juce::ScopedLock lock (queueLock);
    queue.push_back ({ {}, job });
}

bool WorkerPool::contains (const juce::ThreadPoolJob* job) const
{
    if (threads != nullptr)
        return threads->contains (job);
    const juce::ScopedLock lock (queueLock);
    for (const auto& waiting : queue)
        if (waiting.job == job)
            return true;
    return false;
}

bool WorkerPool::removeAllJobs (int timeoutMilliseconds)
{
    if (threads != nullptr)
        return threads->removeAllJobs (true, timeoutMilliseconds);
    const juce::ScopedLock lock (queueLock);
    queue.clear();
    return true;
}

bool WorkerPool::runNextJob()
{
    Waiting next;
    {
        const juce::ScopedLock lock (queueLock);
        if (queue.empty())
            return false;
        // The job is moved out under the lock and run after the lock is released, so other threads
        // can post or query while it runs. From then on, contains no longer sees it.
        next = std::move (queue.front());
        queue.pop_front();
    }
    // A poster-owned job is run once, its return value is ignored, and it is not deleted.
    if (next.job != nullptr)
        next.job->runJob();
    else if (next.owned)
        next.owned();
    return true;
}

int WorkerPool::numWaitingJobs() const
{
    if (threads != nullptr)
        return threads->getNumJobs();
    const juce::ScopedLock lock (queueLock);
    return (int) queue.size();
}
