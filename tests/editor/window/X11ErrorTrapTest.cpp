// The window system's requests about windows, once the editor's window exists, under a host's X
// error handler that, as a GTK host's does, counts every error: a destroyed window, the host's
// own that the focus walk up the window tree or a configure event still names, reads as "no such
// window" and raises nothing in the host, and neither does any other request whose error arrives
// as the plug-in's connection is read.
#include "PumpUntil.h"
#include "editor/X11ErrorTrap.h"
#include "support/WindowEditorHost.h"

#include <gtest/gtest.h>

#include <vector>

#include "JuceX11.h"

namespace
{
std::vector<int> errorsSeen;
int countError (::Display*, XErrorEvent* error)
{
    errorsSeen.push_back (error->request_code);
    return 0;
}

// A window of another client, already destroyed.
::Window destroyedWindowOf (::Display* host)
{
    const auto window = xlib().xCreateWindow (host, xlib().xDefaultRootWindow (host), 0, 0, 50, 50, 0, CopyFromParent,
                                             InputOutput, nullptr, 0, nullptr);
    xlib().xMapWindow (host, window);
    xlib().xSync (host, False);
    xlib().xDestroyWindow (host, window);
    xlib().xSync (host, False);
    return window;
}
} // namespace

TEST (X11ErrorTrap, QueriesOfADestroyedWindowRaiseNothingInTheHost)
{
    WindowEditorHost e;
    e.editor().addToDesktop (0);
    e.editor().setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return e.editor().getPeer() != nullptr; }));
    pumpUntil ([] { return false; }, 200);
    ASSERT_TRUE (x11::windowRequestsAreTrapped());

    auto& system = *juce::XWindowSystem::getInstance();
    auto* host = xlib().xOpenDisplay (nullptr);
    ASSERT_NE (host, nullptr);
    const auto gone = destroyedWindowOf (host);
    const auto own = (::Window) e.editor().getPeer()->getNativeHandle();

    errorsSeen.clear();
    const auto hostHandler = xlib().xSetErrorHandler (countError);

    EXPECT_FALSE (system.isParentWindowOf (own, gone));       // the walk from the focused window
    EXPECT_TRUE (system.getWindowBounds (gone, 0).isEmpty()); // geometry and coordinates
    EXPECT_FALSE (system.contains (gone, { 1, 1 }));
    EXPECT_FALSE (system.grabFocus (gone));                   // attributes
    EXPECT_FALSE (system.isMinimised (gone));                 // a property
    // Requests without a reply, trapped with their synchronisation; and one that is not trapped,
    // whose error arrives as the connection is next read.
    auto* display = system.getDisplay();
    xlib().xSetInputFocus (display, gone, RevertToParent, CurrentTime);
    xlib().xDestroyWindow (display, gone);
    xlib().xMapWindow (display, gone);
    xlib().xSync (display, False);
    // The editor's own window still answers.
    EXPECT_EQ (system.getWindowBounds (own, 0).getWidth(), e.editor().getWidth());
    pumpUntil ([] { return false; }, 100);

    EXPECT_TRUE (errorsSeen.empty()) << "first error: request " << errorsSeen.front();
    // None of the trap's handlers stays installed: the host's is in force.
    EXPECT_EQ (xlib().xSetErrorHandler (hostHandler), &countError);

    e.editor().removeFromDesktop();
    xlib().xCloseDisplay (host);
}
