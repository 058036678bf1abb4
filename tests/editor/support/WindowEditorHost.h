#pragma once

#include "ProcessorHarness.h"
#include "editor/LarimenProcessorEditor.h"
#include "editor/Look.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <stdexcept>
#include <vector>

// A prepared processor and its editor, with the editor's controls found the way a user finds
// them: buttons by their text, knobs by their caption, the rest by their kind and order.
class WindowEditorHost
{
public:
    WindowEditorHost() : harness (2, 44100.0, 512) { open(); }

    LarimenProcessor& processor() { return harness.processor(); }
    MatchEq& eq() { return processor().matchEq; }
    ProcessorHarness& host() { return harness; }
    LarimenProcessorEditor& editor() { return *window; }

    void open() { window = std::make_unique<LarimenProcessorEditor> (processor(), processor().apvts); }
    void close() { window.reset(); }
    // A moment on the message thread: the processor follows the engine, then the window's timer
    // shows the result.
    void tick()
    {
        processor().followEngine();
        window->timerCallback();
    }
    void block() { harness.runMono (std::vector<float> (512, 0.0f)); }

    // A host's change, and what follows from the message loop once the host's call has returned.
    void setParameter (const juce::String& id, float value)
    {
        harness.setParameter (id, value);
        dispatchMessages();
    }
    float parameter (const juce::String& id) { return harness.parameter (id); }

    float labelFontHeight() { return dynamic_cast<Look&> (window->getLookAndFeel()).labelFontHeight; }

    template <typename Kind>
    std::vector<Kind*> all()
    {
        std::vector<Kind*> found;
        for (auto* child : window->getChildren())
            if (auto* c = dynamic_cast<Kind*> (child))
                found.push_back (c);
        return found;
    }

    juce::TextButton& button (const juce::String& text)
    {
        for (auto* b : all<juce::TextButton>())
            if (b->getButtonText() == text)
                return *b;
        throw std::runtime_error (("no button " + text).toStdString());
    }

    juce::Button& autoButton()
    {
        // Its text shows the progress of a pass; it is the first text button added after the
        // five profile buttons.
        return *all<juce::TextButton>()[5];
    }

    juce::Label& caption (const juce::String& text)
    {
        for (auto* l : all<juce::Label>())
            if (l->getText() == text)
                return *l;
        throw std::runtime_error (("no label " + text).toStdString());
    }

    juce::Slider& knob (const juce::String& captionText)
    {
        return *dynamic_cast<juce::Slider*> (caption (captionText).getAttachedComponent());
    }

    // The first component of the kind anywhere in the window, children of children included.
    template <typename Kind>
    Kind& find()
    {
        std::vector<juce::Component*> pending { window.get() };
        while (! pending.empty())
        {
            auto* c = pending.back();
            pending.pop_back();
            if (auto* found = dynamic_cast<Kind*> (c); found != nullptr && c != window.get())
                return *found;
            for (auto* child : c->getChildren())
                pending.push_back (child);
        }
        throw std::runtime_error ("no such component");
    }

    juce::ImageButton& powerButton() { return *all<juce::ImageButton>()[0]; }
    juce::ImageButton& bandButton() { return *all<juce::ImageButton>()[1]; }

    juce::Component& displayFrame() { return *frames()[0]; }
    juce::Component& eqFrame() { return *frames()[1]; }

    juce::Component& dimmer() { return *window->getChildren().getLast(); }

    // A click as the mouse makes it, delivered to the button without a pointer over it.
    static void click (juce::Button& b)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> centre = b.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent down (source, centre, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &b, &b, now, centre, now, 1, false);
        const juce::MouseEvent up (source, centre, juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                   &b, &b, now, centre, now, 1, false);
        juce::Component& target = b;
        target.mouseDown (down);
        target.mouseUp (up);
        dispatchMessages();
    }

    // Runs the message loop for a moment: what the editor defers to it happens.
    static void dispatchMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (10); }

    juce::Image snapshot() { return window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f); }

private:
    std::vector<juce::Component*> frames()
    {
        std::vector<juce::Component*> found;
        for (auto* child : window->getChildren())
            if (dynamic_cast<Frame*> (child) != nullptr)
                found.push_back (child);
        return found;
    }

    ProcessorHarness harness;
    std::unique_ptr<LarimenProcessorEditor> window;
};
