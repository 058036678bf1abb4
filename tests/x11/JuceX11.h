#pragma once

// JUCE's own X11 declarations (its window system and its table of Xlib functions), for tests that
// talk to the X server beside JUCE. Include it after every other header: Xlib's macros (None, Bool,
// Status and more) break GoogleTest's headers and JUCE's DSP module.
#include <juce_gui_basics/juce_gui_basics.h>

#if ! JUCE_GUI_BASICS_INCLUDE_XHEADERS
 // What juce_gui_basics.h includes when asked to, with the module's own configuration.
 #include <X11/Xlib.h>
 #include <X11/Xatom.h>
 #include <X11/Xresource.h>
 #include <X11/Xutil.h>
 #include <X11/Xmd.h>
 #include <X11/keysym.h>
 #include <X11/XKBlib.h>
 #include <X11/cursorfont.h>
 #include <unistd.h>
 #if JUCE_USE_XRANDR
  #include <X11/extensions/Xrandr.h>
 #endif
 #if JUCE_USE_XINERAMA
  #include <X11/extensions/Xinerama.h>
 #endif
 #if JUCE_USE_XSHM
  #include <X11/extensions/XShm.h>
  #include <sys/shm.h>
  #include <sys/ipc.h>
 #endif
 #if JUCE_USE_XRENDER
  #include <X11/extensions/Xrender.h>
  #include <X11/extensions/Xcomposite.h>
 #endif
 #if JUCE_USE_XCURSOR
  #include <X11/Xcursor/Xcursor.h>
 #endif
 #undef SIZEOF
 #undef KeyPress
 #include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>
 #include <juce_gui_basics/native/x11/juce_linux_X11_Symbols.h>
#endif

// The JUCE copy's table of Xlib functions, loaded when its window system first starts.
inline juce::X11Symbols& xlib()
{
    juce::XWindowSystem::getInstance();
    return *juce::X11Symbols::getInstance();
}
