#include "editor/LarimenProcessorEditor.h"

#include "editor/EmbeddedResources.h"
#include "editor/Palette.h"
#include "editor/X11ConnectionErrors.h"
#include "engine/ParameterIds.h"
#include "engine/ParameterWrites.h"

#include <cmath>

namespace
{
constexpr const char* profileButtonNames[5] = { "MAN", "WOMAN", "TENOR", "HIGH", "LOAD" };
constexpr int loadButtonIndex = 4;
constexpr int profileRadioGroup = 42;
constexpr int learnTimerMilliseconds = 250;

constexpr int defaultWidth = 900;
constexpr int closedHeight = 350;
constexpr int openHeight = 630;
constexpr int minimumWidth = 450;
constexpr int maximumWidth = 1800;
constexpr double upperShareWhenOpen = 0.55; // of the height, laid out as the closed form

// The ratios are single-precision quotients, widened.
const double closedAspect = (double) (900.0f / 350.0f);
const double openAspect = (double) (900.0f / 630.0f);

const juce::Colour buttonTextOff { 0xFF191A1A };
const juce::Colour buttonTextOn { 0xFFD2D3D3 };
const juce::Colour versionText { 0xFF969798 };
const juce::Colour panelOutline { 0xFF282929 };
const juce::Colour panelShadow { 0xFF191A1A };
const juce::Colour displayWell { 0xFF646565 };

constexpr float maxBackgroundScale = 2.0f;
constexpr float bandOnThresholdDb = 0.1f;

int heightForWidth (int width, int reference)
{
    return juce::roundToInt ((float) width * (float) reference / (float) defaultWidth);
}

void setImagesOfPowerSymbol (juce::ImageButton& button)
{
    button.setImages (false, true, true,
                      embedded::image (embedded::powerOffPng), 1.0f, juce::Colours::transparentBlack,
                      juce::Image(), 1.0f, juce::Colours::transparentBlack,
                      embedded::image (embedded::powerOnPng), 1.0f, juce::Colours::transparentBlack,
                      0.0f);
}

// The inner frame of a panel and the shadowed well of a display, as float rectangles.
juce::Rectangle<float> insetPanel (juce::Rectangle<int> r)
{
    return juce::Rectangle<int> (r.getX() + 3, r.getY() + 3, r.getWidth() - 3, r.getHeight() - 3).toFloat();
}

void paintWell (juce::Graphics& g, juce::Rectangle<int> r, float corner)
{
    g.setColour (panelShadow);
    g.drawRoundedRectangle (r.translated (-2, -1).toFloat(), corner, 5.0f);
    g.setColour (panelOutline);
    g.drawRoundedRectangle (r.translated (1, 2).toFloat(), corner, 5.0f);
    g.setColour (displayWell);
    g.fillRoundedRectangle (r.withSize (r.getWidth() + 1, r.getHeight() + 1).toFloat(), corner);
}

std::vector<std::pair<juce::RangedAudioParameter*, juce::RangedAudioParameter*>>
    bandParameterPairs (juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<std::pair<juce::RangedAudioParameter*, juce::RangedAudioParameter*>> pairs;
    for (int band = 1; band <= paramIds::numBands; ++band)
        pairs.emplace_back (parameters.getParameter (paramIds::bandFreq (band)),
                            parameters.getParameter (paramIds::bandGain (band)));
    return pairs;
}
} // namespace

LarimenProcessorEditor::LarimenProcessorEditor (LarimenProcessor& processorToEdit, juce::AudioProcessorValueTreeState& parameters)
    : juce::AudioProcessorEditor (processorToEdit),
      audioProcessor (processorToEdit),
      logo (embedded::image (embedded::logoPng)),
      spectrumAnalyzer (processorToEdit),
      learnCloud (processorToEdit),
      eqSpectrumAnalyzer (processorToEdit),
      frequencyCurve (processorToEdit),
      xyPad (bandParameterPairs (parameters)),
      texture (embedded::image (embedded::textureJpg)),
      timerWhileShowing (*this, *this, learnTimerMilliseconds)
{
    // Before the window exists (the host adds it to the desktop after construction): from its
    // creation on, the window system's requests may be answered with errors, which must not reach
    // the host's handler.
    x11::dropErrorsOfOwnConnection();

    timerWhileShowing.onShown = [this] { catchUpWhenShown(); };

    // Read before anything can run resized, which stores the width it lays out.
    const int openingWidth = audioProcessor.editorWidth;

    setLookAndFeel (&look);

    for (auto* button : { &autoButton, &proEqButton })
    {
        button->setColour (juce::TextButton::textColourOffId, buttonTextOff);
        button->setColour (juce::TextButton::textColourOnId, buttonTextOn);
    }

    for (int i = 0; i < 5; ++i)
    {
        auto& button = profileButtons[i];
        button.setButtonText (profileButtonNames[i]);
        button.setClickingTogglesState (true);
        button.setRadioGroupId (profileRadioGroup);
        addAndMakeVisible (button);
        button.onClick = [this, i] { onProfileButtonClick (i); };
    }
    profileButtons[0].setToggleState (true, juce::dontSendNotification);

    setImagesOfPowerSymbol (powerButton);
    addAndMakeVisible (powerButton);
    addAndMakeVisible (autoButton);
    addAndMakeVisible (proEqButton);
    for (auto* button : std::initializer_list<juce::Button*> { &autoButton, &powerButton, &proEqButton })
        button->setClickingTogglesState (true);

    // Each button shows its parameter before the attachment binds it. When the host builds the
    // window off the plug-in's message thread, an attachment delivers its first value later, after
    // the click handlers are in place; finding that value already shown, it runs no handler as if
    // the button had been clicked.
    autoButton.setToggleState (rawValue (paramIds::autoSet) >= 0.5f, juce::dontSendNotification);
    powerButton.setToggleState (rawValue (paramIds::on) >= 0.5f, juce::dontSendNotification);

    auto& tree = audioProcessor.apvts;
    autoAttachment = std::make_unique<ButtonAttachment> (tree, paramIds::autoSet, autoButton);
    powerAttachment = std::make_unique<ButtonAttachment> (tree, paramIds::on, powerButton);

    struct Knob
    {
        juce::Slider& slider;
        juce::Label& label;
        std::unique_ptr<SliderAttachment>& attachment;
        const char* id;
        const char* suffix;
    };
    const Knob knobs[] = {
        { matchSlider, matchLabel, matchAttachment, paramIds::match, "" },
        { denoiserSlider, denoiserLabel, denoiserAttachment, paramIds::deNoiser, "" },
        { targetSlider, targetLabel, targetAttachment, paramIds::target, " dB" },
        { riderSlider, riderLabel, riderAttachment, paramIds::rider, "" },
        { deEsserSlider, deEsserLabel, deEsserAttachment, paramIds::deEsser, "" },
        { outputSlider, outputLabel, outputAttachment, paramIds::output, " dB" },
    };
    for (const auto& knob : knobs)
    {
        setupRotarySlider (knob.slider, knob.suffix);
        setupLabel (knob.label, knob.id, knob.slider);
        knob.attachment = std::make_unique<SliderAttachment> (tree, knob.id, knob.slider);
        // "MATCH" means nothing until a pass has been learned; the timer enables it then.
        if (&knob.slider == &matchSlider)
            matchSlider.setEnabled (false);
    }

    matchEqLabel.setText ("MATCH EQ", juce::dontSendNotification);
    matchEqLabel.setJustificationType (juce::Justification::centred);
    matchEqLabel.setColour (juce::Label::textColourId, palette::rose75);
    addAndMakeVisible (matchEqLabel);

    // The PRO EQ knobs: the ranges of the band parameters, intervals as single-precision values.
    setupRotarySlider (gainSlider, " dB");
    setupLabel (gainLabel, "GAIN", gainSlider);
    gainSlider.setRange (-24.0, 24.0, (double) 0.1f);
    setupRotarySlider (freqSlider, " Hz");
    setupLabel (freqLabel, "FREQ", freqSlider);
    freqSlider.setRange (20.0, 20000.0, 2.0);
    freqSlider.setSkewFactor (0.2, false);
    setupRotarySlider (qSlider, "");
    setupLabel (qLabel, "Q", qSlider);
    qSlider.setRange ((double) 0.1f, 10.0, (double) 0.01f);
    qSlider.setSkewFactor (0.2, false);
    for (auto* knob : { &gainSlider, &freqSlider, &qSlider })
        knob->setMouseDragSensitivity (520);

    gainSlider.onValueChange = [this] { onBandKnobChange (gainSlider, bandGainParameter (xyPad.selectedIndex)); };
    freqSlider.onValueChange = [this] { onBandKnobChange (freqSlider, bandFreqParameter (xyPad.selectedIndex)); };
    qSlider.onValueChange = [this] { onBandQSliderChange(); };

    // Automation that hosts record in touch or latch mode needs one gesture around each drag.
    gainSlider.onDragStart = [this] { if ((gainDragParameter = bandGainParameter (xyPad.selectedIndex))) gainDragParameter->beginChangeGesture(); };
    gainSlider.onDragEnd = [this] { if (auto* p = std::exchange (gainDragParameter, nullptr)) p->endChangeGesture(); };
    freqSlider.onDragStart = [this] { if ((freqDragParameter = bandFreqParameter (xyPad.selectedIndex))) freqDragParameter->beginChangeGesture(); };
    freqSlider.onDragEnd = [this] { if (auto* p = std::exchange (freqDragParameter, nullptr)) p->endChangeGesture(); };

    versionLabel.setText ("1.0.0", juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centredLeft);
    versionLabel.setColour (juce::Label::textColourId, versionText);
    addAndMakeVisible (versionLabel);

    // "AUTO" has no handler of its own: its attachment writes the parameter, and the processor
    // starts, cancels and ends passes from the parameter, whoever changed it.
    proEqButton.onClick = [this] { onProEqButtonClick(); };
    powerButton.onClick = [this] { onPowerButtonClick(); };

    setOpaque (true);
    setPaintingIsUnclipped (true);
    setWantsKeyboardFocus (true);

    addAndMakeVisible (displayFrame);
    displayFrame.addAndMakeVisible (spectrumAnalyzer);
    displayFrame.addChildComponent (learnCloud);

    addAndMakeVisible (eqFrame);
    eqFrame.addAndMakeVisible (eqSpectrumAnalyzer);
    eqFrame.addAndMakeVisible (frequencyCurve);
    eqFrame.addAndMakeVisible (xyPad);
    eqFrame.setVisible (false);
    eqFrame.gridMode = true;

    setImagesOfPowerSymbol (bandButton);
    addAndMakeVisible (bandButton);
    bandButton.setClickingTogglesState (true);
    bandButton.onClick = [this] { onBandButtonClick(); };

    learnDimmer.setInterceptsMouseClicks (false, false);
    addChildComponent (learnDimmer);

    // The size first and the limits after it: setResizeLimits re-applies the bounds at once.
    setResizable (true, false);
    getConstrainer()->setFixedAspectRatio (closedAspect);
    setSize (openingWidth, heightForWidth (openingWidth, closedHeight));
    setResizeLimits (minimumWidth, heightForWidth (minimumWidth, closedHeight),
                     maximumWidth, heightForWidth (maximumWidth, closedHeight));

    initialiseVisibility();
}

LarimenProcessorEditor::~LarimenProcessorEditor()
{
    // A window closed while a band knob is held gets no drag end: the host's gesture ends here.
    for (auto* held : { &gainDragParameter, &freqDragParameter })
        if (auto* p = std::exchange (*held, nullptr))
            p->endChangeGesture();
    // Declared before the button it binds, so released by hand before that button goes.
    powerAttachment.reset();
    stopTimer();
    setLookAndFeel (nullptr);
    audioProcessor.setAnalyzerEnabled (false);
}

// The timer runs while the window is on screen: from the moment the host shows it (which may be
// long after construction) until it hides, minimises or closes it. On each showing the state is
// brought up to date at once, from the message loop rather than inside whatever host call showed
// the window.
void LarimenProcessorEditor::catchUpWhenShown()
{
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<LarimenProcessorEditor> (this)]
    {
        if (editor != nullptr && editor->isTimerRunning())
            editor->timerCallback();
    });
}

void LarimenProcessorEditor::setupRotarySlider (juce::Slider& slider, juce::String suffix)
{
    addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextValueSuffix (suffix);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 15);
}

void LarimenProcessorEditor::setupLabel (juce::Label& label, juce::String text, juce::Component& owner)
{
    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.attachToComponent (&owner, false);
}

void LarimenProcessorEditor::initialiseVisibility()
{
    for (juce::Component* c : { (juce::Component*) &matchSlider, (juce::Component*) &denoiserSlider,
                                (juce::Component*) &targetSlider, (juce::Component*) &riderSlider,
                                (juce::Component*) &deEsserSlider, (juce::Component*) &outputSlider,
                                (juce::Component*) &autoButton, (juce::Component*) &proEqButton,
                                (juce::Component*) &displayFrame, (juce::Component*) &spectrumAnalyzer })
        c->setVisible (true);
    for (auto& button : profileButtons)
        button.setVisible (true);
    for (juce::Component* c : { (juce::Component*) &gainSlider, (juce::Component*) &freqSlider,
                                (juce::Component*) &qSlider, (juce::Component*) &bandButton,
                                (juce::Component*) &matchEqLabel })
        c->setVisible (false);
    repaint();
}

//==============================================================================
void LarimenProcessorEditor::resized()
{
    const int W = getWidth();
    const int Hf = getHeight();
    const int H = proEqVisible ? (int) (upperShareWhenOpen * Hf) : Hf;

    const double u = 0.8 * (W / 8);
    const double g = (W - 8.0 * u) / 9.0;
    const int D = (int) (0.233 * H);
    const int B = (int) (0.08 * W);
    const int A = (int) (0.37 * u);

    audioProcessor.editorWidth = W;
    audioProcessor.editorHeight = heightForWidth (W, closedHeight);
    look.labelFontHeight = (float) W * 0.013f;

    backgroundGradient = juce::ColourGradient (juce::Colour (0xFFEDA6A2), (float) (0.25 * W), (float) (0.06 * H),
                                               juce::Colour (0xFF9E4446), (float) (0.85 * W), (float) (0.99 * H), true);
    panelGradient = juce::ColourGradient (juce::Colour (0xFFA5B4BC), (float) (0.3 * W), (float) (0.15 * H),
                                          juce::Colour (0xFF191A1A), (float) (0.75 * W), (float) (1.1 * H), true);

    autoButton.setBounds ((int) (0.5 * W - 0.125 * W), (int) (0.08 * D - 0.1 * A), (int) (0.25 * W), (int) (1.2 * A));
    powerButton.setBounds ((int) (0.92 * W), (int) (0.08 * D), A, A);
    deEsserSlider.setBounds ((int) (2.6 * g), D, (int) u, (int) u);
    // Each attached caption has just been placed above its knob; the rows below start from it.
    const int captionTop = deEsserLabel.getY();
    targetSlider.setBounds ((int) (deEsserSlider.getRight() + 0.5 * g), (int) (captionTop + 0.6 * u), (int) (2 * u), (int) (2 * u));
    displayFrame.setBounds ((int) (targetLabel.getRight() + 0.5 * g), (int) (captionTop + 0.43 * u),
                            (int) (2 * u + 2 * g), (int) (2 * u));
    riderSlider.setBounds ((int) (displayFrame.getRight() + 0.5 * g), (int) (captionTop + 0.6 * u), (int) (2 * u), (int) (2 * u));
    matchSlider.setBounds ((int) (riderSlider.getRight() + 0.5 * g), deEsserSlider.getY(), (int) u, (int) u);
    denoiserSlider.setBounds (deEsserSlider.getX(), (int) (deEsserSlider.getBottom() + 2 * g), (int) u, (int) u);
    outputSlider.setBounds (matchSlider.getX(), (int) (matchSlider.getBottom() + 2 * g), (int) u, (int) u);
    spectrumAnalyzer.setBounds (displayFrame.getLocalBounds());
    learnCloud.setBounds (displayFrame.getLocalBounds());
    learnDimmer.setBounds (0, 0, W, Hf);

    // The dimmer darkens everything but the display and the "AUTO" button.
    auto& dim = learnDimmer.dimPath;
    dim.clear();
    dim.setUsingNonZeroWinding (false);
    dim.addRectangle (learnDimmer.getLocalBounds().toFloat());
    dim.addRoundedRectangle (displayFrame.getBounds().toFloat(), 20.0f);
    const float autoH = (float) autoButton.getHeight();
    const auto autoHole = autoButton.getBounds().toFloat().reduced (0.1f * autoH, 0.125f * autoH);
    dim.addRoundedRectangle (autoHole, 0.5f * autoHole.getHeight());
    learnDimmer.repaint();

    // The formula alone puts the button's bottom below the window from about 1000 pixels width.
    const int proEqHeight = (int) (1.2 * A);
    const int proEqY = juce::jmin ((int) (displayFrame.getBottom() + 1.71 * g - 2.0), Hf - proEqHeight);
    proEqButton.setBounds ((int) (displayFrame.getX() + 0.5 * u), proEqY, (int) (displayFrame.getWidth() - u), proEqHeight);
    for (int i = 0; i < 5; ++i)
        profileButtons[i].setBounds ((int) ((i - 2) * 1.1 * B + (0.5 * W - 0.5 * B)), (int) (captionTop - 0.1 * u), B, (int) (0.5 * B));
    versionLabel.setBounds (juce::roundToInt (4.1f * (float) powerButton.getHeight() + 4.0 * 0.174 * deEsserSlider.getX()),
                            juce::roundToInt (0.11 * deEsserSlider.getY()) + 3, (int) (0.12 * W), powerButton.getHeight());

    for (auto* knob : { &deEsserSlider, &denoiserSlider, &matchSlider, &outputSlider })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.7 * u), (int) (0.2 * u));
    for (auto* knob : { &targetSlider, &riderSlider })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.85 * u), (int) (0.4 * u));

    if (proEqVisible)
    {
        layOutProEqPanel (W, Hf, u, g);
    }
    else
    {
        for (juce::Component* c : { (juce::Component*) &eqFrame, (juce::Component*) &gainSlider,
                                    (juce::Component*) &freqSlider, (juce::Component*) &qSlider,
                                    (juce::Component*) &bandButton, (juce::Component*) &matchEqLabel })
            c->setVisible (false);
    }
    backgroundIsStale = true;
    for (auto* frame : { &displayFrame, &eqFrame })
        frame->setBackdrop ({});
    spectrumAnalyzer.setBackdrop ({});
}

void LarimenProcessorEditor::layOutProEqPanel (int W, int Hf, double u, double g)
{
    const double v = 0.75 * u;
    const int z = (int) (u * 0.37 * 0.9);
    const int K = (int) (2.4 * v);

    const int y0 = (int) (proEqButton.getBottom() + 1.5 * g);
    eqFrame.setBounds ((int) (2.7 * g), y0, (int) (W - 4 * g) - K, (int) ((Hf - y0) - 2 * g));
    for (auto* layer : std::initializer_list<juce::Component*> { &eqSpectrumAnalyzer, &frequencyCurve, &xyPad })
        layer->setBounds (eqFrame.getLocalBounds());
    eqFrame.setVisible (true);

    const int C = (int) ((eqFrame.getX() + eqFrame.getWidth() + K / 2) + 0.2 * g);
    matchEqLabel.setBounds (C - (int) (0.5 * v), eqFrame.getY(), (int) v, z);
    gainSlider.setBounds (C - (int) (1.2 * v), matchEqLabel.getBottom() + (int) (0.2 * v), (int) v, (int) v);
    qSlider.setBounds (C + (int) (0.2 * v), gainSlider.getY(), (int) v, (int) v);
    freqSlider.setBounds (C - (int) (0.5 * u), matchEqLabel.getBottom() + (int) (0.95 * u), (int) u, (int) u);
    bandButton.setBounds (C - (int) (0.5 * z), gainSlider.getY() + (int) (0.1 * v), z, z);
    matchEqLabel.setTopLeftPosition (matchEqLabel.getX(), matchEqLabel.getY() - (int) (1.2 * z));

    for (auto* knob : { &gainSlider, &qSlider })
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.5 * u), (int) (0.2 * v));
    freqSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.8 * u), (int) (0.28 * v));

    for (juce::Component* c : { (juce::Component*) &gainSlider, (juce::Component*) &freqSlider,
                                (juce::Component*) &qSlider, (juce::Component*) &bandButton,
                                (juce::Component*) &matchEqLabel })
        c->setVisible (true);
}

void LarimenProcessorEditor::paint (juce::Graphics& g)
{
    // The cache holds the display's physical pixels (a 2x desktop or a host's scale factor), so
    // that edges and the logo stay sharp; beyond 2x the detail gains nothing visible.
    const float scale = juce::jlimit (1.0f, maxBackgroundScale, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (std::exchange (backgroundIsStale, false) || scale != backgroundScale)
        renderBackground (scale);

    // Only the part being repainted (with a margin for resampling at the edges): given the whole
    // image, the software renderer builds coverage for all of the window first, even when only a
    // display is repainted.
    const auto repainted = (g.getClipBounds().expanded (2).toFloat() * backgroundScale)
                               .getSmallestIntegerContainer()
                               .getIntersection (background.getBounds());
    if (repainted.isEmpty())
        return;
    const auto part = background.getClippedImage (repainted);
    if (backgroundScale == 1.0f)
        g.drawImageAt (part, repainted.getX(), repainted.getY());
    else
        g.drawImageTransformed (part, juce::AffineTransform::translation ((float) repainted.getX(), (float) repainted.getY())
                                          .scaled (1.0f / backgroundScale));
}

// Everything the window itself draws depends only on its size, form and pixel scale, so it is
// drawn at the first paint after a layout or a scale change and blitted from then on.
void LarimenProcessorEditor::renderBackground (float scale)
{
    backgroundScale = scale;
    const int w = juce::roundToInt ((float) getWidth() * scale);
    const int h = juce::roundToInt ((float) getHeight() * scale);
    if (w <= 0 || h <= 0)
    {
        background = {};
        return;
    }
    if (background.getWidth() != w || background.getHeight() != h)
        background = juce::Image (juce::Image::RGB, w, h, false);
    {
        juce::Graphics g (background);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintWindow (g);
    }

    // The frames compose their backgrounds over this once, and the level history its grain over
    // that, instead of on every repaint of a display. Scaled, they draw their layers as before.
    for (auto* frame : { &displayFrame, &eqFrame })
        frame->setBackdrop (scale == 1.0f && frame->isVisible() ? background.getClippedImage (frame->getBounds()) : juce::Image());
    spectrumAnalyzer.setBackdrop (displayFrame.getComposed());
}

void LarimenProcessorEditor::paintWindow (juce::Graphics& g)
{
    const int e = (int) (0.174 * deEsserSlider.getX());
    const juce::Rectangle<int> P = juce::Rectangle<int>::leftTopRightBottom (
        deEsserLabel.getX() - 3 * e, deEsserLabel.getY() - 2 * e, outputSlider.getRight() + 3 * e, outputSlider.getBottom() + e);
    const juce::Rectangle<int> Q (P.getX(), proEqButton.getBottom(), P.getWidth(), P.getHeight());
    constexpr float panelCorner = 25.0f;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setGradientFill (backgroundGradient);
    g.fillAll();

    g.setGradientFill (panelGradient);
    g.fillRoundedRectangle (P.toFloat(), panelCorner);
    if (proEqVisible)
        g.fillRoundedRectangle (Q.toFloat(), panelCorner);

    g.setTiledImageFill (texture, 0, 0, 0.5f);
    g.fillRoundedRectangle (insetPanel (P), panelCorner);
    if (proEqVisible)
        g.fillRoundedRectangle (insetPanel (Q), panelCorner);

    g.setColour (panelOutline);
    g.drawRoundedRectangle (insetPanel (P), panelCorner, 3.0f);
    if (proEqVisible)
        g.drawRoundedRectangle (insetPanel (Q), panelCorner, 3.0f);

    g.setColour (panelShadow);
    g.drawRoundedRectangle (P.translated (1, 1).toFloat(), panelCorner, 2.0f);
    if (proEqVisible)
        g.drawRoundedRectangle (Q.translated (1, 1).toFloat(), panelCorner, 2.0f);

    paintWell (g, displayFrame.getBounds(), 20.0f);

    // The logo scaled to the ON button's height (1000 / 213 is the logo's aspect).
    const int logoHeight = powerButton.getHeight();
    g.drawImage (logo, 4 * e, (int) (0.11 * deEsserSlider.getY()), (int) (4.69484 * logoHeight), logoHeight,
                 0, 0, logo.getWidth(), logo.getHeight(), false);

    if (proEqVisible)
        paintWell (g, eqFrame.getBounds(), 4.0f);
}

//==============================================================================
juce::RangedAudioParameter* LarimenProcessorEditor::parameter (const juce::String& id) const
{
    return audioProcessor.apvts.getParameter (id);
}

juce::RangedAudioParameter* LarimenProcessorEditor::bandGainParameter (int bandIndex) const
{
    return juce::isPositiveAndBelow (bandIndex, paramIds::numBands) ? parameter (paramIds::bandGain (bandIndex + 1)) : nullptr;
}

juce::RangedAudioParameter* LarimenProcessorEditor::bandFreqParameter (int bandIndex) const
{
    return juce::isPositiveAndBelow (bandIndex, paramIds::numBands) ? parameter (paramIds::bandFreq (bandIndex + 1)) : nullptr;
}

float LarimenProcessorEditor::rawValue (const juce::String& id) const
{
    const auto* value = audioProcessor.apvts.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

// One write from code, as a gesture of its own, so that hosts recording in touch or latch mode
// see where it begins and ends.
void LarimenProcessorEditor::setParameter (juce::RangedAudioParameter* p, float value)
{
    setParameterAsGesture (p, value);
}

//==============================================================================
void LarimenProcessorEditor::timerCallback()
{
    auto& eq = audioProcessor.matchEq;
    const int state = eq.learnState.load();
    const bool learning = state == LearnState::learning || state == LearnState::computing;

    matchSlider.setEnabled (state == LearnState::learned);
    for (auto* knob : { &targetSlider, &riderSlider, &denoiserSlider, &deEsserSlider, &outputSlider })
        knob->setEnabled (! learning);
    for (auto& button : profileButtons)
        button.setEnabled (! learning);
    learnDimmer.setVisible (learning);
    autoButton.setEnabled (rawValue (paramIds::on) >= 0.5f);

    if (learning)
    {
        const float progress = juce::jlimit (0.0f, 1.0f, eq.learnedSeconds.load() / eq.learnSeconds);
        autoButton.setButtonText (eq.isWaitingForVoice() ? juce::String ("WAIT")
                                                         : juce::String ((int) (progress * 100.0f)) + "%");
        repaint();
    }
    else
    {
        // The processor applies a finished pass and writes the band parameters; the window shows
        // what it wrote through the attachments.
        autoButton.setButtonText ("AUTO");
    }

    const int profile = (int) rawValue (paramIds::voiceProfile);
    for (int i = 0; i < 5; ++i)
        profileButtons[i].setToggleState (i == profile, juce::dontSendNotification);

    if (proEqVisible)
        followSelectedBand();
}

// The PRO EQ knobs and the band button show the selected band, except a knob under the pointer.
void LarimenProcessorEditor::followSelectedBand()
{
    const int s = xyPad.selectedIndex;
    const bool bandExists = juce::isPositiveAndBelow (s, paramIds::numBands);
    if (bandExists && ! freqSlider.isMouseOverOrDragging())
        freqSlider.setValue (rawValue (paramIds::bandFreq (s + 1)), juce::dontSendNotification);
    const float gainDb = bandExists ? rawValue (paramIds::bandGain (s + 1)) : 0.0f;
    if (bandExists && ! gainSlider.isMouseOverOrDragging())
        gainSlider.setValue (gainDb, juce::dontSendNotification);
    if (! qSlider.isMouseOverOrDragging())
        qSlider.setValue (audioProcessor.matchEq.getBands().q[juce::jlimit (0, 9, s)], juce::dontSendNotification);
    if (bandExists)
        bandButton.setToggleState (std::abs (gainDb) > bandOnThresholdDb, juce::dontSendNotification);
}

//==============================================================================
void LarimenProcessorEditor::onProfileButtonClick (int index)
{
    if (! profileButtons[index].getToggleState())
        return;
    if (index == loadButtonIndex)
        openCustomReferenceChooser();
    else
        setParameter (paramIds::voiceProfile, (float) index);
}

void LarimenProcessorEditor::openCustomReferenceChooser()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a reference audio file for MATCH", juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg");
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser) { onReferenceFileChosen (chooser); });
}

void LarimenProcessorEditor::onReferenceFileChosen (const juce::FileChooser& chooser)
{
    const auto file = chooser.getResult();
    if (file.existsAsFile())
        audioProcessor.loadCustomReference (file);
}

void LarimenProcessorEditor::setAspectAndLimits (bool proEqOpen)
{
    const int height = proEqOpen ? openHeight : closedHeight;
    getConstrainer()->setFixedAspectRatio (proEqOpen ? openAspect : closedAspect);
    setSize (defaultWidth, height);
    setResizeLimits (minimumWidth, heightForWidth (minimumWidth, height), maximumWidth, heightForWidth (maximumWidth, height));
}

void LarimenProcessorEditor::onProEqButtonClick()
{
    proEqVisible = proEqButton.getToggleState();
    setAspectAndLimits (proEqVisible);
}

// The processor switches "AUTO" off when "ON" changes while a pass measures, whoever changed it.
void LarimenProcessorEditor::onPowerButtonClick()
{
    // Host automation also reaches this handler; only a click switches the sound at once.
    if (powerButton.isMouseOverOrDragging())
        audioProcessor.bypassed = ! powerButton.getToggleState();
}

void LarimenProcessorEditor::onBandButtonClick()
{
    if (! bandButton.isMouseOverOrDragging())
        return;
    const int s = xyPad.selectedIndex;
    auto* gain = bandGainParameter (s);
    if (gain == nullptr)
        return;
    if (bandButton.getToggleState())
    {
        setParameter (gain, savedBandGains[s]);
    }
    else
    {
        savedBandGains[s] = gain->convertFrom0to1 (gain->getValue());
        setParameter (gain, 0.0f);
    }
}

void LarimenProcessorEditor::onBandKnobChange (juce::Slider& knob, juce::RangedAudioParameter* p)
{
    if (p == nullptr || ! knob.isMouseOverOrDragging())
        return;
    const float value = (float) knob.getValue();
    if (p == gainDragParameter || p == freqDragParameter)
        p->setValueNotifyingHost (p->convertTo0to1 (value)); // inside the drag's gesture
    else
        setParameter (p, value);
}

void LarimenProcessorEditor::onBandQSliderChange()
{
    const int s = xyPad.selectedIndex;
    if (! qSlider.isMouseOverOrDragging() || ! juce::isPositiveAndBelow (s, paramIds::numBands))
        return;
    auto& eq = audioProcessor.matchEq;
    {
        const juce::SpinLock::ScopedLockType lock (eq.bandLock);
        eq.bands.q[s] = juce::jlimit (0.01f, 10.0f, (float) qSlider.getValue());
    }
    eq.bandsChanged = true;
}
