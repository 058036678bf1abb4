#pragma once

// Inside a host, every X error raised on the plug-in's own display connection reaches the host's
// process-wide X error handler, and GTK hosts end the process on any: JUCE installs its tolerant
// handler only in a standalone application. JUCE asks the server about windows the plug-in does
// not own (the window that has the focus and the host's windows above its own, on focus,
// configure and property events), and the host or its window manager may be destroying them, and
// the plug-in's own window with them, at that very moment.
//
// Swapping the process-wide handler around the plug-in's calls is no cure: GTK 3 hosts and other
// plug-ins push and pop it from their own threads, and one of them can save a handler of ours and
// put it back after the plug-in is gone. Xlib has a hook of each connection instead, consulted
// before any handler: the plug-in's connection drops its own errors there.
namespace x11
{
// Makes Xlib drop every error raised on JUCE's display connection (the plug-in's own) before any
// X error handler sees it: errors of requests with and without a reply, whichever call reads them
// and on whichever thread. A request with a reply that fails still returns its failure value,
// which JUCE reads as "no such window". Errors of other connections (the host's) go to the
// process-wide handler as before, and that handler is left alone.
//
// Opens JUCE's display if it is not open yet: JUCE's own check for shared-memory images, made as
// the display opens, then still sees its error through the handler it installs for it. Call it
// before the plug-in's first window exists, on the message thread or with the message manager
// locked. Does nothing more when the display drops its errors already, and nothing at all where
// JUCE has no X display. A display that JUCE opens anew (after its GUI shut down and started
// again) needs the call again.
//
// Nothing of this stays reachable once the module is unloaded: JUCE's display takes the hook with
// it when JUCE closes it, and a display JUCE still holds open at unload gets Xlib's default back.
void dropErrorsOfOwnConnection();

// Whether the display JUCE holds open drops its errors now (false where it has no X display).
bool ownConnectionDropsErrors();
} // namespace x11
