#pragma once

// Inside a host, every X error that the plug-in's own display connection raises reaches the
// host's process-wide X error handler, and GTK hosts end the process on any: JUCE installs its
// tolerant handler only in a standalone application. JUCE asks the server about windows the
// plug-in does not own (the window that has the focus and the host's windows above its own, on
// focus, configure and reparent events), and the host or its window manager may be destroying
// them at that very moment.
namespace x11
{
// Makes the JUCE window system's requests that name windows (queries of the window tree,
// attributes, geometry, coordinates, properties, hints and the pointer; setting the input focus,
// painting and destroying a window) and its reads of the connection (synchronising, reading
// events, where the errors of other requests arrive) run under a scoped trap: a handler that
// ignores this connection's errors and passes every other connection's to the handler it replaced
// is installed, the call is made (a request without a reply synchronised), and the previous
// handler is put back. A trapped error reads as "no such window". No handler of ours stays
// installed between calls. Call on the message thread once a window of the plug-in exists; does
// nothing more when the requests are already trapped, and nothing at all where JUCE has no X
// display.
void trapErrorsOfWindowRequests();

// Whether the requests above are trapped now (false where there is no X display).
bool windowRequestsAreTrapped();
} // namespace x11
