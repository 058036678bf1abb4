#include "editor/X11ErrorTrap.h"

// JUCE's X11 declarations (its window system and symbol table) come with Xlib's headers, which
// define macros such as None and Bool; they stay inside this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <type_traits>

#if JUCE_LINUX || JUCE_BSD

namespace x11
{
namespace
{
using Symbols = juce::X11Symbols;

// The connection whose errors the trap in force keeps away from the host, and the handler it
// replaced. Only the message thread makes requests of the plug-in's connection.
::Display* trappingDisplay = nullptr;
XErrorHandler handlerBeforeTrap = nullptr;
// Xlib's own XSync, as JUCE loaded it: the table's member is trapped too.
void (*synchronise) (::Display*, Bool) = nullptr;

int ignoreError (::Display* display, XErrorEvent* error)
{
    if (display == trappingDisplay)
        return 0;
    // Another connection's error (the host's own) goes where it would have gone without the trap.
    return handlerBeforeTrap != nullptr ? handlerBeforeTrap (display, error) : 0;
}

// Makes the request with a handler of ours installed. A request with a reply gets its error as
// that reply, inside the call, and Xlib returns the request's failure value (0 for the queries,
// not Success for a property), which JUCE handles as "no such window". A request without one
// learns of its error only when the connection is synchronised, which happens before the
// previous handler is back. Errors of the plug-in's earlier requests that arrive meanwhile are
// kept from the host too.
template <bool hasReply, typename Request>
void runTrapped (::Display* display, Request&& request)
{
    auto& x = *Symbols::getInstance();
    trappingDisplay = display;
    handlerBeforeTrap = x.xSetErrorHandler (ignoreError);
    request();
    if constexpr (! hasReply)
        synchronise (display, False);
    // Another thread (another plug-in) may have set a handler of its own meanwhile: it stays.
    if (const auto current = x.xSetErrorHandler (handlerBeforeTrap); current != ignoreError)
        x.xSetErrorHandler (current);
    handlerBeforeTrap = nullptr;
    trappingDisplay = nullptr;
}

// A member of JUCE's table of Xlib functions, replaced by a call of the function that JUCE loaded
// under the trap.
enum class Reply { expected, none };

template <typename Member, Member member, Reply reply>
struct TrappedRequest;

template <typename Result, typename... Args, Result (*Symbols::*member) (::Display*, Args...), Reply reply>
struct TrappedRequest<Result (*Symbols::*) (::Display*, Args...), member, reply>
{
    static inline Result (*loaded) (::Display*, Args...) = nullptr;

    static Result call (::Display* display, Args... args)
    {
        constexpr bool hasReply = reply == Reply::expected;
        if constexpr (std::is_void_v<Result>)
        {
            runTrapped<hasReply> (display, [&] { loaded (display, args...); });
        }
        else
        {
            Result result {};
            runTrapped<hasReply> (display, [&] { result = loaded (display, args...); });
            return result;
        }
    }

    static bool isInstalled (const Symbols& symbols) { return symbols.*member == &call; }

    static void install (Symbols& symbols)
    {
        if (isInstalled (symbols))
            return;
        // A table loaded anew (JUCE shut down and started again) holds the library's functions again.
        loaded = symbols.*member;
        symbols.*member = &call;
    }
};

template <auto member, Reply reply>
using Trapped = TrappedRequest<decltype (member), member, reply>;

// The requests that name a window the plug-in does not own (the window with the focus, the host's
// windows above the plug-in's own), or the plug-in's own window after the host or its window
// manager has destroyed the window it sits in: queries of the window tree, attributes, geometry,
// coordinates, properties, hints and the pointer; setting the input focus, painting and destroying
// a window, each synchronised. And every call that reads the connection (synchronising, reading
// events), where the error of any other request without a reply arrives.
template <typename Visit>
void forEachTrappedRequest (Visit&& visit)
{
    visit (Trapped<&Symbols::xQueryTree, Reply::expected>());
    visit (Trapped<&Symbols::xGetWindowAttributes, Reply::expected>());
    visit (Trapped<&Symbols::xGetGeometry, Reply::expected>());
    visit (Trapped<&Symbols::xTranslateCoordinates, Reply::expected>());
    visit (Trapped<&Symbols::xGetWindowProperty, Reply::expected>());
    visit (Trapped<&Symbols::xGetWMHints, Reply::expected>());
    visit (Trapped<&Symbols::xQueryPointer, Reply::expected>());
    visit (Trapped<&Symbols::xSetInputFocus, Reply::none>());
    visit (Trapped<&Symbols::xPutImage, Reply::none>());
    visit (Trapped<&Symbols::xShmPutImage, Reply::none>());
    visit (Trapped<&Symbols::xDestroyWindow, Reply::none>());
    visit (Trapped<&Symbols::xSync, Reply::expected>());
    visit (Trapped<&Symbols::xPending, Reply::expected>());
    visit (Trapped<&Symbols::xEventsQueued, Reply::expected>());
    visit (Trapped<&Symbols::xNextEvent, Reply::expected>());
    visit (Trapped<&Symbols::xPeekEvent, Reply::expected>());
    visit (Trapped<&Symbols::xCheckWindowEvent, Reply::expected>());
    visit (Trapped<&Symbols::xCheckTypedWindowEvent, Reply::expected>());
}

Symbols* symbolsOfAnOpenDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || ! windowSystem->isX11Available() || windowSystem->getDisplay() == nullptr)
        return nullptr;
    return Symbols::getInstanceWithoutCreating();
}
} // namespace

void trapErrorsOfWindowRequests()
{
    auto* symbols = symbolsOfAnOpenDisplay();
    if (symbols == nullptr)
        return;
    // JUCE's check for shared-memory images traps its own errors around an XSync; it runs when the
    // first window paints, before any window of ours can get here, and never again.
    if (! Trapped<&Symbols::xSync, Reply::expected>::isInstalled (*symbols))
        synchronise = symbols->xSync;
    forEachTrappedRequest ([symbols] (auto request) { request.install (*symbols); });
}

bool windowRequestsAreTrapped()
{
    auto* symbols = symbolsOfAnOpenDisplay();
    if (symbols == nullptr)
        return false;
    bool all = true;
    forEachTrappedRequest ([&] (auto request) { all = all && request.isInstalled (*symbols); });
    return all;
}
} // namespace x11

#else

namespace x11
{
void trapErrorsOfWindowRequests() {}
bool windowRequestsAreTrapped() { return false; }
} // namespace x11

#endif
