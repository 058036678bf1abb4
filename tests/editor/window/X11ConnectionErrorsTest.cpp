// The plug-in's own X connection under a host whose process-wide X error handler, as a GTK host's
// does, takes any error of another connection for the plug-in's: here it records them. In-process
// the host and the plug-in share one JUCE, whose display is the plug-in's connection; the host's
// own connection is a second one that the test opens. No error raised on the plug-in's connection
// reaches the handler, whatever the request and whichever call reads the error: queries of a
// window the host destroyed, requests whose errors arrive as a later query reads the connection,
// the requests of an editor whose parent window the host destroyed under it; and the handler in
// force stays the host's while another thread pushes and pops handlers of its own.
#include "PumpUntil.h"
#include "editor/X11ConnectionErrors.h"
#include "support/WindowEditorHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandlerSwapper.h"

namespace
{
// The host: a connection of its own, its process-wide error handler, and windows of its own.
class Host
{
public:
    Host() : display (xlib().xOpenDisplay (nullptr))
    {
        connection = display;
        errorsOfOtherConnections.clear();
        previous = xlib().xSetErrorHandler (&record);
    }

    ~Host()
    {
        xlib().xSetErrorHandler (previous);
        connection = nullptr;
        if (display != nullptr)
            xlib().xCloseDisplay (display);
    }

    bool isConnected() const { return display != nullptr; }

    // The handler: every error of a connection other than the host's is one the plug-in raised.
    static int record (::Display* source, XErrorEvent* error)
    {
        if (source != connection)
            errorsOfOtherConnections.push_back (error->request_code);
        return 0;
    }

    static bool sawNothingOfThePlugIn() { return errorsOfOtherConnections.empty(); }

    static std::string report()
    {
        constexpr size_t shown = 16;
        std::string text = std::to_string (errorsOfOtherConnections.size()) + " errors, request codes";
        for (size_t i = 0; i < errorsOfOtherConnections.size() && i < shown; ++i)
            text += " " + std::to_string (errorsOfOtherConnections[i]);
        return text + (errorsOfOtherConnections.size() > shown ? " ..." : "");
    }

    // Whether the handler in force is the host's; it is the host's afterwards in any case.
    static bool handlerInForceIsOwn() { return xlib().xSetErrorHandler (&record) == &record; }

    ::Window makeWindow (int x, int y, int width, int height)
    {
        const auto window = xlib().xCreateWindow (display, xlib().xDefaultRootWindow (display), x, y, (unsigned) width,
                                                  (unsigned) height, 0, CopyFromParent, InputOutput, nullptr, 0, nullptr);
        xlib().xMapWindow (display, window);
        xlib().xSync (display, False);
        return window;
    }

    // A window of the host's, already destroyed.
    ::Window destroyedWindow()
    {
        const auto window = makeWindow (0, 0, 50, 50);
        destroy (window);
        return window;
    }

    void destroy (::Window window)
    {
        xlib().xDestroyWindow (display, window);
        xlib().xSync (display, False);
    }

    void moveAndResize (::Window window, juce::Rectangle<int> bounds)
    {
        xlib().xMoveResizeWindow (display, window, bounds.getX(), bounds.getY(), (unsigned) bounds.getWidth(),
                                  (unsigned) bounds.getHeight());
        xlib().xSync (display, False);
    }

    // As a window manager gives a window the focus: the window gets a FocusIn event.
    void focus (::Window window)
    {
        xlib().xSetInputFocus (display, window, RevertToParent, CurrentTime);
        xlib().xSync (display, False);
    }

    // As a window manager sets the extents of its frame on a window: the window gets a
    // PropertyNotify event, which JUCE answers by looking the property's name up.
    void setFrameExtents (::Window window)
    {
        const auto atom = xlib().xInternAtom (display, "_NET_FRAME_EXTENTS", False);
        long extents[4] = { 1, 1, 20, 1 };
        xlib().xChangeProperty (display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*> (extents), 4);
        xlib().xSync (display, False);
    }

    bool isViewable (::Window window)
    {
        XWindowAttributes attributes {};
        return xlib().xGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

private:
    static inline ::Display* connection = nullptr;
    static inline std::vector<int> errorsOfOtherConnections;

    ::Display* display = nullptr;
    XErrorHandler previous = nullptr;
};

// The plug-in's connection: JUCE's display.
::Display* pluginConnection()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

// Whatever the plug-in's connection still has outstanding is answered and read.
void readEverythingOutstanding()
{
    xlib().xSync (pluginConnection(), False);
    pumpFor (50);
}

// The editor inside a window of the host, the way a plug-in wrapper embeds it.
struct EmbeddedEditor : WindowEditorHost
{
    explicit EmbeddedEditor (Host& hostToUse) : host (hostToUse), parent (host.makeWindow (0, 0, 900, 350))
    {
        editor().setTopLeftPosition (0, 0);
        editor().addToDesktop (0, reinterpret_cast<void*> (parent));
        editor().setVisible (true);
        EXPECT_TRUE (pumpUntil ([this] { return editor().getPeer() != nullptr && host.isViewable (window()); }));
        pumpFor (100); // the first paint
    }

    ~EmbeddedEditor()
    {
        editor().removeFromDesktop();
        if (! parentDestroyed)
            host.destroy (parent);
    }

    ::Window window() { return (::Window) editor().getPeer()->getNativeHandle(); }

    void destroyParent()
    {
        host.destroy (parent);
        parentDestroyed = true;
    }

    Host& host;
    const ::Window parent;
    bool parentDestroyed = false;
};
} // namespace

// JUCE closes its display as its GUI shuts down and opens a new one as it starts again (a host
// that releases the plug-in and loads it again). Whichever display JUCE holds, an editor makes it
// drop its errors as it is built, before its window exists.
TEST (X11ConnectionErrors, AnEditorMakesTheDisplayJuceHoldsDropItsErrorsBeforeItsWindowExists)
{
    for (int opening = 0; opening < 2; ++opening)
    {
        juce::XWindowSystem::deleteInstance(); // closes the display JUCE holds, if any
        ASSERT_NE (pluginConnection(), nullptr);
        EXPECT_FALSE (x11::ownConnectionDropsErrors()) << "opening " << opening;

        Host host;
        ASSERT_TRUE (host.isConnected());
        WindowEditorHost e;
        EXPECT_TRUE (x11::ownConnectionDropsErrors()) << "opening " << opening;
        EXPECT_EQ (e.editor().getPeer(), nullptr);
        xlib().xMapWindow (pluginConnection(), host.destroyedWindow());
        readEverythingOutstanding();
        EXPECT_TRUE (Host::sawNothingOfThePlugIn()) << "opening " << opening << ": " << Host::report();
    }
}

TEST (X11ConnectionErrors, QueriesOfADestroyedWindowRaiseNothingInTheHost)
{
    Host host;
    ASSERT_TRUE (host.isConnected());
    WindowEditorHost e;
    e.editor().addToDesktop (0);
    e.editor().setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return e.editor().getPeer() != nullptr; }));
    pumpFor (200);

    auto& system = *juce::XWindowSystem::getInstance();
    const auto gone = host.destroyedWindow();
    const auto own = (::Window) e.editor().getPeer()->getNativeHandle();

    EXPECT_FALSE (system.isParentWindowOf (own, gone));       // the walk from the focused window
    EXPECT_TRUE (system.getWindowBounds (gone, 0).isEmpty()); // geometry and coordinates
    EXPECT_FALSE (system.contains (gone, { 1, 1 }));
    EXPECT_FALSE (system.grabFocus (gone));                   // attributes
    EXPECT_FALSE (system.isMinimised (gone));                 // a property
    // Requests without a reply, whose errors arrive as queries with a reply read the connection.
    auto* display = pluginConnection();
    xlib().xSetInputFocus (display, gone, RevertToParent, CurrentTime);
    xlib().xDestroyWindow (display, gone);
    xlib().xMapWindow (display, gone);
    ::Window focused = 0;
    int revert = 0;
    xlib().xGetInputFocus (display, &focused, &revert);
    xlib().xMapWindow (display, gone);
    xlib().xInternAtom (display, "_NET_FRAME_EXTENTS", True);
    xlib().xMapWindow (display, gone);
    // The editor's own window still answers.
    EXPECT_EQ (system.getWindowBounds (own, 0).getWidth(), e.editor().getWidth());
    readEverythingOutstanding();

    EXPECT_TRUE (Host::sawNothingOfThePlugIn()) << Host::report();
    EXPECT_TRUE (Host::handlerInForceIsOwn());
    e.editor().removeFromDesktop();
}

// The host destroys the window the editor sits in. The editor, not told yet, is resized: size
// hints twice and a move and resize of its window, none with a reply, and JUCE's check whether the
// window is minimised, a query of its property. Then it handles a focus change and a property
// event that reached its connection before the destruction, answering them with queries (the
// focus check, the look-up of the property's name). The errors of the requests without a reply
// arrive as one of these queries reads the connection.
TEST (X11ConnectionErrors, TheRequestsOfAnEditorWhoseParentIsGoneRaiseNothingInTheHost)
{
    Host host;
    ASSERT_TRUE (host.isConnected());
    EmbeddedEditor e (host);

    host.focus (e.window());
    host.setFrameExtents (e.window());
    e.destroyParent();
    e.editor().setBounds (0, 0, 800, 311);
    pumpFor (300);
    readEverythingOutstanding();

    EXPECT_TRUE (Host::sawNothingOfThePlugIn()) << Host::report();
    EXPECT_TRUE (Host::handlerInForceIsOwn());
}

// Round after round the editor is opened in a window of the host, focused, moved and resized,
// hidden and shown, and its parent destroyed with events still to be handled, while another
// thread pushes and pops its own handler all the time. A handler that the plug-in swapped in
// around its calls could be saved by that thread and put back later, and would stay in force.
TEST (X11ConnectionErrors, TheHostsHandlerStaysInForceWhileAnotherThreadPushesAndPopsItsOwn)
{
    Host host;
    ASSERT_TRUE (host.isConnected());
    HandlerSwapper swapper (&Host::record);
    constexpr int rounds = 30;
    for (int round = 0; round < rounds; ++round)
    {
        {
            EmbeddedEditor e (host);
            host.focus (e.window());
            pumpFor (30);
            e.editor().setBounds (10, 5, 700, 272);
            host.moveAndResize (e.parent, { 40 + round, 30, 880, 340 });
            pumpFor (30);
            e.editor().setVisible (false);
            pumpFor (30);
            e.editor().setVisible (true);
            pumpFor (30);

            host.focus (e.window());
            host.setFrameExtents (e.window());
            host.moveAndResize (e.parent, { 10, 10, 900, 350 });
            e.destroyParent();
            e.editor().setBounds (0, 0, 900, 350);
            pumpFor (50);
        }
        readEverythingOutstanding();

        swapper.hold();
        const bool hostsHandlerInForce = Host::handlerInForceIsOwn();
        swapper.resume();
        ASSERT_TRUE (hostsHandlerInForce) << "round " << round;
    }
    EXPECT_TRUE (Host::sawNothingOfThePlugIn()) << Host::report();
}
