// The built bundle's editor in a host that treats X errors as a GTK host does. Inside a host, every
// X error of the plug-in's own display connection reaches the host's process-wide handler, and a
// GTK host ends the process on any. This host's handler records every error of a connection that
// is not its own: any error the plug-in raises fails the test. The editor is embedded in a window
// the host owns, focused by a click (on the logo, or on "AUTO" to start a learn pass), and then
// closed, hidden, reparented or destroyed under the plug-in the ways hosts and window managers do,
// while the transport is stopped, plays, or a pass is learning. And once the host has released the
// plug-in and its module is unloaded, nothing of the plug-in is left in the way of the host's own
// errors.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "BundleInstance.h"
#include "PumpUntil.h"
#include "VoicePlayer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HandlerSwapper.h"

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// The host's X error handler: it records the errors of every connection but the host's own (its
// JUCE and its window manager), which are the plug-in's, and lets the host go on.
class GtkLikeErrorHandler
{
public:
    explicit GtkLikeErrorHandler (std::vector<::Display*> hostDisplays)
    {
        ownDisplays = std::move (hostDisplays);
        errors.clear();
        ownErrors.clear();
        previous = xlib().xSetErrorHandler (&record);
    }

    ~GtkLikeErrorHandler() { xlib().xSetErrorHandler (previous); }

    static std::string report()
    {
        std::string text;
        for (const auto& e : errors)
            text += e + "\n";
        return text;
    }

    static XErrorHandler handler() { return &record; }

    // Whether the handler in force is this one; it is afterwards in any case.
    static bool isInForce() { return xlib().xSetErrorHandler (&record) == &record; }

    static std::vector<std::string> errors;
    // The request codes of the errors of the host's own connections.
    static std::vector<int> ownErrors;

private:
    static int record (::Display* display, XErrorEvent* error)
    {
        if (std::find (ownDisplays.begin(), ownDisplays.end(), display) != ownDisplays.end())
        {
            ownErrors.push_back (error->request_code);
            return 0;
        }
        char text[160] = {};
        xlib().xGetErrorText (display, error->error_code, text, (int) sizeof (text));
        errors.push_back (std::string (text) + " (request code " + std::to_string ((int) error->request_code) + ")");
        return 0;
    }

    static std::vector<::Display*> ownDisplays;
    XErrorHandler previous = nullptr;
};

std::vector<std::string> GtkLikeErrorHandler::errors;
std::vector<int> GtkLikeErrorHandler::ownErrors;
std::vector<::Display*> GtkLikeErrorHandler::ownDisplays;

// A window manager of the host's desktop, on a connection of its own: it puts the host's window
// in a frame window it owns, and takes it out again or destroys the frame, as window managers do
// when a window is closed or moved between desktops.
class WindowManager
{
public:
    WindowManager() : display (xlib().xOpenDisplay (nullptr))
    {
        if (display != nullptr)
            root = xlib().xDefaultRootWindow (display);
    }

    ~WindowManager()
    {
        if (display != nullptr)
            xlib().xCloseDisplay (display);
    }

    bool isConnected() const { return display != nullptr; }
    ::Display* connection() const { return display; }

    ::Window makeFrame (int x, int y, int width, int height)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        const auto frame = xlib().xCreateWindow (display, root, x, y, (unsigned) width, (unsigned) height, 0,
                                                CopyFromParent, InputOutput, nullptr, CWOverrideRedirect, &attributes);
        xlib().xMapWindow (display, frame);
        xlib().xSync (display, False);
        return frame;
    }

    void reparent (::Window window, ::Window newParent)
    {
        xlib().xReparentWindow (display, window, newParent, 0, 0);
        xlib().xMapWindow (display, window);
        xlib().xSync (display, False);
    }

    void destroy (::Window window)
    {
        xlib().xDestroyWindow (display, window);
        xlib().xSync (display, False);
    }

    // Moves a window of its own: every client that watches the desktop's top-level windows (JUCE
    // does) gets a configure event.
    void moveSomething()
    {
        if (spare == 0)
            spare = makeFrame (1500, 1000, 20, 20);
        xlib().xMoveResizeWindow (display, spare, 1500 + (moves++ % 7), 1000, 20, 20);
        xlib().xSync (display, False);
    }

    ::Window rootWindow() const { return root; }

    // A request of its own that fails: it maps a window that it has destroyed.
    void mapAWindowThatIsGone()
    {
        const auto gone = makeFrame (1500, 1000, 20, 20);
        destroy (gone);
        xlib().xMapWindow (display, gone);
        xlib().xSync (display, False);
    }

private:
    ::Display* display = nullptr;
    ::Window root = 0, spare = 0;
    int moves = 0;
};

// The bundle's shared object, by the path the kernel maps it under.
std::string bundleModule()
{
    juce::Array<juce::File> found;
    juce::File (LARIMEN_VST3_BUNDLE).getChildFile ("Contents").findChildFiles (found, juce::File::findFiles, true, "*.so");
    if (found.size() != 1)
        return {};
    return std::filesystem::canonical (found[0].getFullPathName().toStdString()).string();
}

bool isMapped (const std::string& path)
{
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
        if (line.size() >= path.size() && line.compare (line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;
    return process.start (command) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

void pumpFor (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

enum class Transport { stopped, playing, learning };

std::string nameOf (Transport t)
{
    return t == Transport::stopped ? "Stopped" : t == Transport::playing ? "Playing" : "Learning";
}

class Vst3WindowErrors : public ::testing::TestWithParam<Transport>
{
protected:
    static void SetUpTestSuite() { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { initialiser.reset(); }

    // Everything of the plug-in goes, as when a host is done with it: its editor, its instance,
    // and its module, which JUCE's VST3 hosting keeps loaded in a cache of its own until the
    // host's JUCE shuts down. The host's JUCE then starts again, and the host goes on.
    void releaseThePlugIn()
    {
        close();
        player.reset();
        instance.reset();
        pumpFor (100);
        initialiser.reset();
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void SetUp() override
    {
        ASSERT_TRUE (windowManager.isConnected());
        juce::String error;
        instance = loadBundleInstance (sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->prepareToPlay (sampleRate, blockSize);
        pumpFor (100);
        xdotool ({ "mousemove", "1500", "1100" });

        auto* hostSystem = juce::XWindowSystem::getInstance();
        errorHandler = std::make_unique<GtkLikeErrorHandler> (
            std::vector<::Display*> { hostSystem->getDisplay(), windowManager.connection() });

        if (GetParam() != Transport::stopped)
            player = std::make_unique<VoicePlayer> (*instance, sampleRate, blockSize);
    }

    void TearDown() override
    {
        editor.reset();
        pumpFor (200);
        player.reset();
        instance.reset();
        pumpFor (100);
        errorHandler.reset();
    }

    // The editor embedded in a window of the host at the screen's top left.
    void open()
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpFor (800);
    }

    ::Window hostWindow() const { return (::Window) editor->getPeer()->getNativeHandle(); }

    // A click inside the editor gives it the keyboard focus: on the logo, or, when the test learns
    // and no pass runs yet, on "AUTO" to start one.
    void clickInside()
    {
        const bool startAPass = GetParam() == Transport::learning && autoParameter().getValue() < 0.5f;
        const auto p = startAPass ? juce::Point<int> (449, 22) : juce::Point<int> (100, 25);
        // A window the window manager has just mapped again may miss the first click.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            ASSERT_TRUE (xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y), "click", "1" }));
            xdotool ({ "mousemove", "1500", "1100" });
            if (pumpUntil ([&] { return ! startAPass || autoParameter().getValue() > 0.5f; }, 1000))
                break;
        }
        pumpFor (300);
        if (GetParam() == Transport::learning)
            ASSERT_GT (autoParameter().getValue(), 0.5f) << "the click started no pass";
    }

    juce::AudioProcessorParameter& autoParameter() const
    {
        auto* p = parameterNamed (*instance, "AUTO");
        return p != nullptr ? *p : *instance->getParameters()[0];
    }

    // The window manager puts the host's window in a frame, the editor is clicked, and the frame is
    // destroyed, with the host's window and the plug-in's inside it, while the plug-in still has a
    // focus change and a configure event to handle; only then does the host close the editor.
    void destroyTheFrameUnderTheFocusedEditor()
    {
        open();
        const auto frame = windowManager.makeFrame (0, 0, 900, 350);
        windowManager.reparent (hostWindow(), frame);
        pumpFor (200);
        clickInside();
        windowManager.destroy (frame);
        windowManager.moveSomething();
        pumpFor (500);
        close();
    }

    void close()
    {
        editor.reset();
        pumpFor (300);
    }

    void expectNoErrorReachedTheHost() const
    {
        EXPECT_TRUE (GtkLikeErrorHandler::errors.empty())
            << "the plug-in raised X errors in the host:\n" << GtkLikeErrorHandler::report();
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    WindowManager windowManager;
    std::unique_ptr<GtkLikeErrorHandler> errorHandler;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<VoicePlayer> player;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> Vst3WindowErrors::initialiser;
} // namespace

TEST_P (Vst3WindowErrors, ClosingAfterAClick)
{
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        open();
        clickInside();
        close();
    }
    expectNoErrorReachedTheHost();
}

TEST_P (Vst3WindowErrors, HidingAndShowingAgainThenClosing)
{
    open();
    clickInside();
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        editor->setVisible (false);
        pumpFor (200);
        editor->setVisible (true);
        pumpFor (200);
    }
    close();
    expectNoErrorReachedTheHost();
}

TEST_P (Vst3WindowErrors, ReparentedByTheWindowManagerWhileFocused)
{
    open();
    // Side by side, so that the first, where the click lands, is not covered.
    const auto first = windowManager.makeFrame (0, 0, 900, 350);
    const auto second = windowManager.makeFrame (0, 400, 900, 350);
    windowManager.reparent (hostWindow(), first);
    pumpFor (200);
    clickInside();
    for (auto frame : { second, windowManager.rootWindow(), first })
    {
        windowManager.reparent (hostWindow(), frame);
        windowManager.moveSomething();
        pumpFor (200);
    }
    windowManager.reparent (hostWindow(), windowManager.rootWindow());
    windowManager.destroy (first);
    windowManager.destroy (second);
    close();
    expectNoErrorReachedTheHost();
}

// The window manager destroys its frame under the focused editor.
TEST_P (Vst3WindowErrors, TheHostsWindowDestroyedUnderTheFocusedEditor)
{
    destroyTheFrameUnderTheFocusedEditor();
    expectNoErrorReachedTheHost();
}

// While the editor is used and destroyed under the plug-in, another thread pushes and pops a
// handler of its own. Once the host has released the plug-in and its module is unloaded, the
// handler in force is the host's, and an error of the host's own connection reaches it: a handler
// or a hook of the plug-in's left in place would now point into code that is gone.
TEST_P (Vst3WindowErrors, OnceTheModuleIsUnloadedTheHostsOwnErrorsReachItsHandler)
{
    // A host links Xlib for as long as it runs. Here only the JUCE copies load it, and the host's
    // would unload it as it shuts down.
    static const juce::DynamicLibrary hostsXlib ("libX11.so.6");
    const auto module = bundleModule();
    ASSERT_TRUE (isMapped (module)) << "no bundle module mapped at " << module;
    {
        HandlerSwapper swapper (GtkLikeErrorHandler::handler());
        destroyTheFrameUnderTheFocusedEditor();
    }
    releaseThePlugIn();
    // glibc never unloads a module it has marked as not to be deleted, as it marks one that binds
    // GNU unique symbols (GCC's default for the static variables of inline functions).
    EXPECT_FALSE (isMapped (module)) << module << " is still mapped once the host has released it";

    // The error goes to whichever handler is in force, before anything puts the host's back.
    const auto errorsBefore = GtkLikeErrorHandler::ownErrors.size();
    windowManager.mapAWindowThatIsGone();
    EXPECT_EQ (GtkLikeErrorHandler::ownErrors.size(), errorsBefore + 1);
    EXPECT_TRUE (GtkLikeErrorHandler::isInForce());
    expectNoErrorReachedTheHost();
}

INSTANTIATE_TEST_SUITE_P (, Vst3WindowErrors,
                          ::testing::Values (Transport::stopped, Transport::playing, Transport::learning),
                          [] (const auto& info) { return nameOf (info.param); });
