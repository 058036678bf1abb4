#pragma once

// Another thread of the host's process (a GTK 3 host's, or another plug-in's) that pushes a
// process-wide X error handler of its own and pops it again, over and over, as GTK 3 does around
// each of its error traps. Include it last, as JuceX11.h.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "JuceX11.h"

class HandlerSwapper
{
public:
    // Its handler passes every error on to the host's handler given here.
    explicit HandlerSwapper (XErrorHandler hostHandler)
    {
        passTo = hostHandler;
        thread = std::thread ([this] { run(); });
    }

    ~HandlerSwapper()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    // Returns once the thread has popped its handler, and keeps it from pushing it again until
    // resume().
    void hold()
    {
        std::unique_lock<std::mutex> lock (mutex);
        held = true;
        changed.wait (lock, [this] { return parked; });
    }

    void resume()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            held = false;
        }
        changed.notify_all();
    }

private:
    static int passOn (::Display* display, XErrorEvent* error)
    {
        const auto handler = passTo.load();
        return handler != nullptr ? handler (display, error) : 0;
    }

    void run()
    {
        for (;;)
        {
            if (held || stopping)
            {
                std::unique_lock<std::mutex> lock (mutex);
                parked = true;
                changed.notify_all();
                changed.wait (lock, [this] { return ! held || stopping; });
                parked = false;
                if (stopping)
                    return;
            }
            const auto before = setHandler (&passOn);
            setHandler (before);
        }
    }

    static inline std::atomic<XErrorHandler> passTo { nullptr };

    // Xlib's own function: the thread calls nothing of JUCE's.
    XErrorHandler (*const setHandler) (XErrorHandler) = xlib().xSetErrorHandler;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> held { false }, stopping { false };
    bool parked = false;
    std::thread thread;
};
