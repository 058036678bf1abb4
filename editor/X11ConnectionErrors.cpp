#include "editor/X11ConnectionErrors.h"

// JUCE's X11 declarations (its window system) come with Xlib's headers, which define macros such
// as None and Bool; they stay inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD

// Xlib's own definition of a connection, whose table of error hooks the check below reads (Xlib
// has no call that reads a hook without setting it), and the wire format of an error. Last, as it
// defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace x11
{
namespace
{
using ErrorHook = Bool (*) (::Display*, XErrorEvent*, xError*);

// An error code travels in one byte, and 0 is none: the core protocol's codes lie below 128, the
// extensions' above.
constexpr int firstErrorCode = 1;
constexpr int lastErrorCode = 255;

// Xlib hands an error that arrives on a connection to that connection's hook for its code before
// any error handler, and forgets it when the hook answers False.
Bool dropError (::Display*, XErrorEvent*, xError*)
{
    return False;
}

bool dropsErrors (const ::Display& display)
{
    if (display.error_vec == nullptr)
        return false;
    for (int code = firstErrorCode; code <= lastErrorCode; ++code)
        if (display.error_vec[code] != &dropError)
            return false;
    return true;
}

// The display JUCE holds open, without opening one. JUCE forgets a display as it closes it.
::Display* displayHeldOpen()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr && windowSystem->isX11Available() ? windowSystem->getDisplay() : nullptr;
}

// Xlib's XESetWireToError, which sets a connection's hook for one error code, loaded the way JUCE
// loads Xlib (the module does not link it) and kept while the module is loaded. A display that
// JUCE closes takes its hooks with it; one that JUCE still holds open as the module unloads (its
// GUI never shut down) gets Xlib's default hooks back, so that nothing of the module is called
// once it is gone.
class HookSetter
{
public:
    static HookSetter& get()
    {
        static HookSetter setter;
        return setter;
    }

    ~HookSetter()
    {
        auto* display = displayHeldOpen();
        if (display == nullptr || display->error_vec == nullptr)
            return;
        for (int code = firstErrorCode; code <= lastErrorCode; ++code)
            if (display->error_vec[code] == &dropError)
                set (*display, code, nullptr); // Xlib's default
    }

    void set (::Display& display, int code, ErrorHook hook)
    {
        jassert (setWireToError != nullptr);
        if (setWireToError != nullptr)
            setWireToError (&display, code, hook);
    }

private:
    HookSetter() = default;

    using SetWireToError = ErrorHook (*) (::Display*, int, ErrorHook);

    juce::DynamicLibrary xlib { "libX11.so.6" };
    SetWireToError setWireToError = reinterpret_cast<SetWireToError> (xlib.getFunction ("XESetWireToError"));
};
} // namespace

void dropErrorsOfOwnConnection()
{
    // Opens JUCE's display if it has none open, with JUCE's shared-memory check and its own trap.
    juce::XWindowSystem::getInstance();
    auto* display = displayHeldOpen();
    if (display == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (dropsErrors (*display))
        return;
    auto& setter = HookSetter::get();
    for (int code = firstErrorCode; code <= lastErrorCode; ++code)
        setter.set (*display, code, &dropError);
}

bool ownConnectionDropsErrors()
{
    auto* display = displayHeldOpen();
    return display != nullptr && dropsErrors (*display);
}
} // namespace x11

#else

namespace x11
{
void dropErrorsOfOwnConnection() {}
bool ownConnectionDropsErrors() { return false; }
} // namespace x11

#endif
