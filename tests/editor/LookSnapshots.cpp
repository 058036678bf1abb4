// Writes PNG pictures of the skinned controls, both frame kinds and the level-history display into
// the folder given on the command line, for a person to look at:
//
//     larimen_editor_look_snapshots /tmp/look   (built with the tests)
//
// Nothing it writes is committed.

#include "editor/EmbeddedResources.h"
#include "editor/Frame.h"
#include "editor/Look.h"
#include "editor/SpectrumAnalyzer.h"
#include "tests/editor/support/LookSupport.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// The editor's window background and panel, behind the controls.
class Sheet : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        const auto w = (float) getWidth(), h = (float) getHeight();
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFEDA6A2), 0.25f * w, 0.06f * h,
                                                 juce::Colour (0xFF9E4446), 0.85f * w, 0.99f * h, true));
        g.fillAll();
        const auto panel = getLocalBounds().reduced (12).toFloat();
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFA5B4BC), 0.3f * w, 0.15f * h,
                                                 juce::Colour (0xFF191A1A), 0.75f * w, 1.1f * h, true));
        g.fillRoundedRectangle (panel, 25.0f);
        g.setTiledImageFill (embedded::image (embedded::textureJpg), 0, 0, 0.5f);
        g.fillRoundedRectangle (panel.withTrimmedLeft (3).withTrimmedTop (3), 25.0f);
        g.setColour (juce::Colour (0xFF282929));
        g.drawRoundedRectangle (panel.withTrimmedLeft (3).withTrimmedTop (3), 25.0f, 3.0f);
        const auto logo = embedded::image (embedded::logoPng);
        g.drawImage (logo, { 30.0f, 20.0f, 4.69484f * 33.0f, 33.0f });
    }
};

bool write (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

juce::Image snapshot (juce::Component& c, float scale)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: larimen_editor_look_snapshots FOLDER\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();
    int failures = 0;
    auto save = [&] (const juce::Image& image, const char* name)
    {
        if (! write (image, folder.getChildFile (name)))
            ++failures;
    };

    Look look;
    look.labelFontHeight = 11.7f;

    {
        Sheet sheet;
        sheet.setLookAndFeel (&look);
        sheet.setSize (900, 470);
        std::vector<std::unique_ptr<juce::Component>> parts;
        auto add = [&] (juce::Component* c, juce::Rectangle<int> bounds) -> juce::Component&
        {
            parts.emplace_back (c);
            sheet.addAndMakeVisible (c);
            c->setBounds (bounds);
            return *c;
        };
        auto textButton = [&] (const char* text, juce::Rectangle<int> bounds, bool on, juce::Colour offText = {}, juce::Colour onText = {})
        {
            auto& b = dynamic_cast<juce::TextButton&> (add (new juce::TextButton (text), bounds));
            b.setToggleState (on, juce::dontSendNotification);
            if (! offText.isTransparent())
            {
                b.setColour (juce::TextButton::textColourOffId, offText);
                b.setColour (juce::TextButton::textColourOnId, onText);
            }
        };
        const juce::Colour autoOff { 0xFF191A1A }, autoOn { 0xFFD2D3D3 };
        textButton ("AUTO", { 337, 20, 225, 39 }, false, autoOff, autoOn);
        textButton ("AUTO", { 337, 66, 225, 39 }, true, autoOff, autoOn);
        textButton ("PRO EQ", { 600, 20, 129, 39 }, false, autoOff, autoOn);
        textButton ("PRO EQ", { 600, 66, 129, 39 }, true, autoOff, autoOn);
        const char* profiles[] = { "MAN", "WOMAN", "TENOR", "HIGH", "LOAD" };
        for (int i = 0; i < 5; ++i)
            textButton (profiles[i], { 40 + i * 79, 120, 72, 36 }, i == 1);
        textButton ("MID", { 450, 118, 60, 40 }, false);
        textButton ("MID", { 520, 118, 60, 40 }, true);

        for (const bool on : { false, true })
        {
            auto& power = dynamic_cast<juce::ImageButton&> (add (new juce::ImageButton(), { on ? 828 : 780, 20, 33, 33 }));
            power.setImages (false, true, true, embedded::image (embedded::powerOffPng), 1.0f, {}, {}, 1.0f, {},
                             embedded::image (embedded::powerOnPng), 1.0f, {});
            power.setClickingTogglesState (true);
            power.setToggleState (on, juce::dontSendNotification);
        }

        const double values[] = { 0.0, 0.35, 0.7, 1.0 };
        for (int i = 0; i < 4; ++i)
        {
            auto& knob = dynamic_cast<juce::Slider&> (
                add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow), { 40 + i * 110, 190, 89, 89 }));
            knob.setRange (0.0, 100.0, 0.1);
            knob.setValue (100.0 * values[i], juce::dontSendNotification);
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 62, 17);
            if (i == 3)
                knob.setEnabled (false);
        }
        auto& big = dynamic_cast<juce::Slider&> (
            add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow), { 480, 180, 179, 179 }));
        big.setRange (-40.0, 0.0, 0.1);
        big.setValue (-14.0, juce::dontSendNotification);
        big.setTextValueSuffix (" dB");
        big.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 76, 36);

        auto& linear = dynamic_cast<juce::Slider&> (add (new juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox), { 700, 170, 40, 200 }));
        linear.setValue (6.0, juce::dontSendNotification);

        auto& caption = dynamic_cast<juce::Label&> (add (new juce::Label ({}, "DeESSER"), { 40, 160, 89, 25 }));
        caption.setJustificationType (juce::Justification::centred);

        auto& combo = dynamic_cast<juce::ComboBox&> (add (new juce::ComboBox(), { 40, 400, 200, 30 }));
        combo.addItem ("Voice", 1);
        combo.setSelectedId (1, juce::dontSendNotification);

        save (snapshot (sheet, 1.0f), "controls.png");
        save (snapshot (sheet, 2.0f), "controls@2x.png");
        for (auto& p : parts)
            sheet.removeChildComponent (p.get());
        sheet.setLookAndFeel (nullptr);
    }

    // Hovered controls, each on its own.
    {
        juce::TextButton autoButton ("AUTO");
        autoButton.setLookAndFeel (&look);
        autoButton.setSize (225, 39);
        looksupport::PointerStage stage (autoButton);
        stage.moveTo ({ 100.0f, 20.0f });
        save (snapshot (autoButton, 2.0f), "auto_hovered@2x.png");
        autoButton.setLookAndFeel (nullptr);
    }
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        knob.setLookAndFeel (&look);
        knob.setRange (0.0, 100.0, 0.1);
        knob.setValue (42.0, juce::dontSendNotification);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 62, 17);
        knob.setSize (89, 89);
        looksupport::PointerStage stage (knob);
        stage.moveTo ({ 44.0f, 30.0f });
        save (snapshot (knob, 3.0f), "knob_hovered@3x.png");
        knob.setLookAndFeel (nullptr);
    }

    // Popup items.
    {
        juce::Image menu (juce::Image::ARGB, 180, 5 * 26 + 8, true);
        juce::Graphics g (menu);
        look.drawPopupMenuBackground (g, menu.getWidth(), menu.getHeight());
        look.drawPopupMenuSectionHeader (g, { 0, 4, 180, 26 }, "PROFILE");
        struct Item
        {
            const char* text;
            bool active, highlighted, separator, subMenu;
        };
        const Item items[] { { "MAN", true, false, false, false }, { "WOMAN", true, true, false, false },
                             { "", true, false, true, false }, { "TENOR", false, false, false, true } };
        for (int i = 0; i < 4; ++i)
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (0, 4 + 26 * (i + 1));
            look.drawPopupMenuItem (g, { 0, 0, 180, 26 }, items[i].separator, items[i].active, items[i].highlighted, false,
                                    items[i].subMenu, items[i].text, i == 1 ? "Ctrl+W" : "", nullptr, nullptr);
        }
        save (menu.rescaled (360, menu.getHeight() * 2), "popup@2x.png");
    }

    // Both frame kinds, the plain one with the level-history display in it.
    {
        LarimenProcessor processor;
        for (const auto& [w, h, name] : { std::tuple { 219, 179, "display.png" }, { 438, 358, "display@2x.png" } })
        {
            for (const bool learning : { false, true })
            {
                Frame frame;
                SpectrumAnalyzer display (processor);
                frame.addAndMakeVisible (display);
                frame.setSize (w, h);
                display.setBounds (frame.getLocalBounds());
                processor.matchEq.learnState = learning ? LearnState::learning : LearnState::idle;
                processor.rider.targetDb = -14.0f;
                juce::Random random (3);
                for (int tick = 0; tick < 5 + SpectrumAnalyzer::historyLength; ++tick)
                {
                    const float phase = (float) tick / 9.0f;
                    processor.rider.inputLevelDb = -22.0f + 9.0f * std::sin (phase) + 4.0f * random.nextFloat();
                    processor.rider.outputLevelDb = -15.0f + 3.0f * std::sin (phase) + 2.0f * random.nextFloat();
                    display.timerCallback();
                }
                const auto file = juce::String (learning ? "learning_" : "") + name;
                save (snapshot (frame, 1.0f), file.toRawUTF8());
            }
        }

        Frame grid;
        grid.gridMode = true;
        grid.setSize (657, 211);
        save (snapshot (grid, 1.0f), "grid_frame.png");
    }

    std::printf ("wrote the snapshots into %s\n", folder.getFullPathName().toRawUTF8());
    return failures == 0 ? 0 : 1;
}
