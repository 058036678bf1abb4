/*
 * Tests the pad that shows ten EQ bands as draggable handles, with each handle's x taken from its
 * band's normalised frequency and y from its normalised gain. A fixture builds a processor and a
 * 657 by 211 pad over its band parameters. It drives the pad by calling the mouse handlers
 * directly with synthesised events, usually press, then drags, then release. ParameterTraffic
 * listens to every parameter whose name starts with EQ and records each value change and gesture
 * start and end by index, so tests see what the host would be told. Checks cover placement,
 * resizing, picking among close handles, double-click reset, clamping at the edges and ring
 * drawing.
 */
#include "editor/XYPad.h"
#include "engine/LarimenProcessor.h"
#include "support/ProSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Everything the band parameters tell their listeners, the host among them.
struct ParameterTraffic : juce::AudioProcessorParameter::Listener
{
    // Subscribes only to parameters whose name, cut to 32 characters, starts with EQ, and keeps
    // them in watched so the destructor unsubscribes the same set; an instance created mid-test
    // sees only traffic from then on.
    explicit ParameterTraffic (juce::AudioProcessorValueTreeState& tree)
    {
        for (auto* p : tree.processor.getParameters())
            if (p->getName (32).startsWith ("EQ"))
            {
                p->addListener (this);
                watched.push_back (p);
            }
    }

    // Each test declares this after the fixture is built, so it is destroyed and unsubscribed
    // before the processor that owns the parameters.
    ~ParameterTraffic() override
    {
        for (auto* p : watched)
            p->removeListener (this);
    }

    // Values are kept in arrival order per parameter index, so a test can count changes and check
    // each one's range.
    void parameterValueChanged (int index, float value) override { values[index].push_back (value); }
    // Starts and ends are counted apart, so a drag that opens one gesture per parameter shows as 1
    // and 1 for each index.
    void parameterGestureChanged (int index, bool starting) override { (starting ? begins : ends)[index]++; }

    int totalValueChanges() const
    {
        int n = 0;
        for (const auto& [index, list] : values)
            n += (int) list.size();
        return n;
    }
    // A drag that touches frequency and gain once each gives 2 + 2 = 4.
    int totalGestures() const
    {
        int n = 0;
        for (const auto& [index, count] : begins)
            n += count;
        for (const auto& [index, count] : ends)
            n += count;
        return n;
    }

    std::vector<juce::AudioProcessorParameter*> watched;
    std::map<int, std::vector<float>> values;
    // Keyed by parameter index; indexing an untouched one in a test inserts and returns zero.
    std::map<int, int> begins, ends;
};

class XYPadTest : public ::testing::Test
{
protected:
    XYPadTest() : pad (prosupport::bandParameters (processor.apvts)) { pad.setSize (657, 211); }

    juce::RangedAudioParameter& freq (int band) { return *processor.apvts.getParameter (paramIds::bandFreq (band)); }
    juce::RangedAudioParameter& gain (int band) { return *processor.apvts.getParameter (paramIds::bandGain (band)); }
    // The value in the parameter's own units, such as dB for gain.
    static float valueOf (juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }
    // What a parameter holds after being handed a normalised value: its own range snaps it.
    static float held (juce::RangedAudioParameter& p, float normalised)
    {
        // A round trip through the range, so expected values match what the parameter stores after
        // its range snaps them.
        return p.convertTo0to1 (p.convertFrom0to1 (normalised));
    }

    void press (juce::Point<float> at, int clicks = 1) { pad.mouseDown (prosupport::mouseEvent (pad, at, clicks, at)); }
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        // The tests pass the press point as from on every drag of one gesture.
        pad.mouseDrag (prosupport::mouseEvent (pad, to, 1, from, true));
    }
    void release (juce::Point<float> at) { pad.mouseUp (prosupport::mouseEvent (pad, at)); }

    LarimenProcessor processor;
    XYPad pad;
};
} // namespace

TEST_F (XYPadTest, HandlesSitWhereTheirParametersPutThem)
{
    // Band 4 at +6 dB puts its handle, index 3, above the middle.
    gain (4).setValueNotifyingHost (gain (4).convertTo0to1 (6.0f));
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        // Handle i belongs to band i + 1.
        const auto p = pad.handlePosition (i);
        EXPECT_FLOAT_EQ (p.x, freq (i + 1).getValue() * 657.0f);
        // y runs downward: normalised gain 1 sits at y 0, gain 0 at the bottom edge.
        EXPECT_FLOAT_EQ (p.y, 211.0f - gain (i + 1).getValue() * 211.0f);
    }
    EXPECT_LT (pad.handlePosition (3).y, 211.0f / 2.0f);
}

TEST_F (XYPadTest, ResizingMovesTheHandlesWithoutTellingTheParametersListeners)
{
    ParameterTraffic traffic (processor.apvts);
    pad.setSize (438, 140);

    EXPECT_EQ (traffic.totalValueChanges(), 0);
    EXPECT_EQ (traffic.totalGestures(), 0);
    EXPECT_FLOAT_EQ (pad.handlePosition (0).x, freq (1).getValue() * 438.0f);
    // Half of 140, because band 1 still holds normalised gain 0.5.
    EXPECT_FLOAT_EQ (pad.handlePosition (0).y, 70.0f);
}

TEST_F (XYPadTest, DragNearAHandleMovesThatBandAsOneGesturePerParameter)
{
    ParameterTraffic traffic (processor.apvts);
    const int band = 6;
    const auto start = pad.handlePosition (band - 1);
    // Offset by 4 and -3, so the press lands 5 pixels from the handle's centre.
    const auto near = start + juce::Point<float> (4.0f, -3.0f);
    const auto to = juce::Point<float> (start.x + 60.0f, 50.0f);
    const float oldFreq = valueOf (freq (band));

    press (near);
    EXPECT_EQ (pad.selectedIndex, band - 1);
    drag (near, start + juce::Point<float> (20.0f, -10.0f));
    // Two drags give two frequency changes but still one gesture per parameter.
    drag (near, to);
    release (to);

    // Only the last drag position counts: x over 657 gives the normalised value, which the range
    // then snaps.
    EXPECT_FLOAT_EQ (freq (band).getValue(), held (freq (band), to.x / 657.0f));
    EXPECT_FLOAT_EQ (gain (band).getValue(), held (gain (band), 1.0f - to.y / 211.0f));
    EXPECT_GT (valueOf (freq (band)), oldFreq);
    EXPECT_NEAR (valueOf (gain (band)), gain (band).convertFrom0to1 (1.0f - 50.0f / 211.0f), 1e-4);

    const int freqIndex = freq (band).getParameterIndex();
    const int gainIndex = gain (band).getParameterIndex();
    for (int index : { freqIndex, gainIndex })
    {
        EXPECT_EQ (traffic.begins[index], 1);
        EXPECT_EQ (traffic.ends[index], 1);
    }
    EXPECT_EQ (traffic.totalGestures(), 4);
    // One value change per drag event.
    EXPECT_EQ (traffic.values[freqIndex].size(), 2u);
    for (int other = 1; other <= 10; ++other)
        if (other != band)
            EXPECT_EQ (traffic.values.count (freq (other).getParameterIndex()) + traffic.values.count (gain (other).getParameterIndex()), 0u);

    // The handle follows its parameters.
    EXPECT_NEAR (pad.handlePosition (band - 1).x, to.x, 0.1);
    EXPECT_NEAR (pad.handlePosition (band - 1).y, to.y, 0.1);
}

TEST_F (XYPadTest, PressFarFromEveryHandleChangesNothing)
{
    // From a pad with no active handle, and from one whose last press and release hit band 5 with
    // no hover move since (touch and pen input send none).
    for (const bool afterAHit : { false, true })
    {
        SCOPED_TRACE (afterAHit ? "after a hit" : "fresh");
        // A marker selection: a press that hits nothing must leave it at 3.
        pad.selectedIndex = 3;
        if (afterAHit)
        {
            gain (5).setValueNotifyingHost (gain (5).convertTo0to1 (-6.0f));
            const auto at = pad.handlePosition (4);
            press (at);
            release (at);
            // Restores the marker after the hit, so the check below judges only the far press.
            pad.selectedIndex = 3;
        }

        ParameterTraffic traffic (processor.apvts);
        const juce::Point<float> far (5.0f, 5.0f);
        press (far);
        drag (far, { 300.0f, 100.0f });
        release ({ 300.0f, 100.0f });
        // A double click away from every handle must not reset any gain.
        pad.mouseDoubleClick (prosupport::mouseEvent (pad, far, 2, far));

        EXPECT_EQ (pad.selectedIndex, 3);
        EXPECT_EQ (traffic.totalValueChanges(), 0);
        EXPECT_EQ (traffic.totalGestures(), 0);
    }
}

TEST_F (XYPadTest, DoubleClickResetsTheGainToZeroAndKeepsTheFrequency)
{
    const int band = 2;
    gain (band).setValueNotifyingHost (gain (band).convertTo0to1 (-7.5f));
    const float oldFreq = valueOf (freq (band));
    const auto at = pad.handlePosition (band - 1);

    press (at);
    release (at);
    // A second press with a click count of 2 precedes mouseDoubleClick, as a real double click
    // delivers it.
    press (at, 2);
    pad.mouseDoubleClick (prosupport::mouseEvent (pad, at, 2, at));
    release (at);

    EXPECT_FLOAT_EQ (valueOf (gain (band)), 0.0f);
    EXPECT_FLOAT_EQ (valueOf (freq (band)), oldFreq);
}

TEST_F (XYPadTest, DraggingPastTheEdgesHandsTheHostOnlyNormalisedValues)
{
    ParameterTraffic traffic (processor.apvts);
    const auto start = pad.handlePosition (9);

    press (start);
    // Far right of and above the pad, so both parameters pin at normalised 1, frequency after
    // snapping.
    drag (start, { 900.0f, -200.0f });
    EXPECT_FLOAT_EQ (freq (10).getValue(), held (freq (10), 1.0f));
    EXPECT_FLOAT_EQ (gain (10).getValue(), 1.0f);
    drag (start, { -300.0f, 700.0f });
    EXPECT_FLOAT_EQ (freq (10).getValue(), held (freq (10), 0.0f));
    EXPECT_FLOAT_EQ (gain (10).getValue(), 0.0f);
    release ({ -300.0f, 700.0f });

    // Keeps the range loop below from passing on an empty record.
    ASSERT_GT (traffic.totalValueChanges(), 0);
    for (const auto& [index, list] : traffic.values)
        for (float v : list)
            EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << v;

    // A press on a handle at the very top nudges only within the range as well.
    const auto top = juce::Point<float> (0.0f, 0.0f);
    drag (start, top);
    // Only traffic from the new press, on a handle at the top edge, is inspected.
    traffic.values.clear();
    press (pad.handlePosition (9));
    for (float v : traffic.values[gain (10).getParameterIndex()])
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << v;
    release (top);
}

TEST_F (XYPadTest, OfHandlesCloseTogetherOrAtOneFrequencyTheFirstInBandOrderIsPicked)
{
    // Band 8 on top of band 7, both 5 pixels from the press.
    freq (8).setValueNotifyingHost (freq (7).getValue());
    // Both bands now share one frequency and gain, so handles 6 and 7 coincide.
    const auto shared = pad.handlePosition (6);
    ASSERT_EQ (pad.handlePosition (7), shared);

    // Offsets of 3 and 4 put the press 5 pixels from both handles; the lower band index wins.
    press (shared + juce::Point<float> (3.0f, 4.0f));
    EXPECT_EQ (pad.selectedIndex, 6);
    drag (shared, shared + juce::Point<float> (0.0f, -40.0f));
    release (shared);
    EXPECT_GT (valueOf (gain (7)), 0.0f);
    EXPECT_FLOAT_EQ (valueOf (gain (8)), 0.0f);

    // Band 8 alone moved up but at band 7's frequency: pressing it drags band 8 and selects band 7.
    gain (7).setValueNotifyingHost (0.5f);
    // Band 7 is back at normalised 0.5 while band 8 goes to +12 dB, so only band 8's handle rises
    // above the shared frequency.
    gain (8).setValueNotifyingHost (gain (8).convertTo0to1 (12.0f));
    pad.selectedIndex = 0;
    const auto upper = pad.handlePosition (7);
    press (upper);
    // Selection goes to band 7, the first band at that frequency, although the drag below moves
    // band 8.
    EXPECT_EQ (pad.selectedIndex, 6);
    drag (upper, upper + juce::Point<float> (0.0f, 30.0f));
    release (upper);
    EXPECT_LT (valueOf (gain (8)), 12.0f);
    // Band 7 stays at 0 dB, the value its normalised 0.5 stands for.
    EXPECT_FLOAT_EQ (valueOf (gain (7)), 0.0f);
}

TEST_F (XYPadTest, SelectedAndActiveHandlesDrawTheirRings)
{
    const auto before = prosupport::snapshot (pad);
    const auto at = pad.handlePosition (4);
    press (at);
    const auto active = prosupport::snapshot (pad);
    prosupport::savePng (active, "xypad-active");

    // The active handle's 18-pixel ring: its outline passes 9 pixels right of the handle.
    const auto ringPixel = active.getPixelAt (juce::roundToInt (at.x + 9.0f), juce::roundToInt (at.y));
    // The pixel 9 to the right of the pressed handle lies on the active ring's outline: mostly
    // opaque and reddish.
    EXPECT_GT (ringPixel.getAlpha(), 128);
    EXPECT_GT (ringPixel.getRed(), ringPixel.getBlue());
    // The same pixel was transparent before the press, so the ring comes from the active state.
    EXPECT_EQ (before.getPixelAt (juce::roundToInt (at.x + 9.0f), juce::roundToInt (at.y)).getAlpha(), 0);

    // The selected band (the default, 0) carries the grey inner ring.
    pad.mouseMove (prosupport::mouseEvent (pad, at));
    // Snapshot after a hover move over the same point.
    const auto idle = prosupport::snapshot (pad);
    const auto selected = pad.handlePosition (4);
    // The 18-pixel ring is gone.
    EXPECT_EQ (idle.getPixelAt (juce::roundToInt (at.x + 9.0f), juce::roundToInt (at.y)).getAlpha(), 0);
    // 4.5 pixels right of handle 4 lies on the smaller inner ring, drawn almost opaque.
    EXPECT_GT (idle.getPixelAt (juce::roundToInt (selected.x + 4.5f), juce::roundToInt (selected.y)).getAlpha(), 200);
}
