// Times the PRO EQ panel and the learn cloud on one core: a cloud frame at the display's size at
// scales 1 and 2, a repaint of the cloud that only blits, an EQ curve update, and an EQ spectrum
// paint at the panel's size. Prints median, mean and worst figures against their frame targets.
// Usage: larimen_bench_editor_pro [--png [folder]]   (--png also writes the rendered pictures, to
// /tmp unless a folder is given)
//        larimen_bench_editor_pro --compare a.png b.png   (prints how far two pictures differ)

#include "editor/EQSpectrumAnalyzer.h"
#include "editor/FrequencyCurve.h"
#include "editor/LearnOverlayCloud.h"
#include "editor/XYPad.h"
#include "engine/ParameterIds.h"

#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct Timing
{
    double medianMs, meanMs, worstMs;
};

// On a shared machine the median is the figure to go by; the mean and the worst show the noise.
Timing timeIt (int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        prepare();
        const auto start = Clock::now();
        work();
        times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    double total = 0.0;
    for (auto t : times)
        total += t;
    std::sort (times.begin(), times.end());
    return { times[times.size() / 2], total / runs, times.back() };
}

void print (const char* what, Timing t, double targetMs)
{
    std::printf ("%-44s %9.3f %9.3f %9.3f %9.1f  %s\n", what, t.medianMs, t.meanMs, t.worstMs, targetMs,
                 t.medianMs < targetMs ? "met" : "MISSED");
}

juce::File pictureFolder { "/tmp" };

void savePng (const juce::Image& image, const char* name)
{
    const auto file = pictureFolder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (stream.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, stream);
}

// The ten bands the panel shows after a typical pass.
void setLearnedBands (LarimenProcessor& processor)
{
    const float gains[10] { 3.0f, -2.0f, 4.5f, -6.0f, 2.0f, 5.0f, -3.5f, 6.0f, -4.0f, 2.5f };
    auto& eq = processor.matchEq;
    {
        const juce::SpinLock::ScopedLockType lock (eq.bandLock);
        for (int i = 0; i < 10; ++i)
        {
            eq.bands.gainDb[i] = gains[i];
            eq.bands.q[i] = 1.5f;
        }
    }
    eq.amount = 1.0f;
    eq.learnState = LearnState::learned;
}

void benchCloud (LarimenProcessor& processor, bool png)
{
    auto& eq = processor.matchEq;
    struct Case
    {
        const char* label;
        int state;
        float learnedSeconds;
        float scale;
        const char* picture;
    };
    const Case cases[] {
        { "cloud frame 219 x 179, scale 1, progress 0.3", LearnState::learning, 6.0f, 1.0f, "cloud-0.3.png" },
        { "cloud frame 219 x 179, scale 1, progress 1", LearnState::computing, 0.0f, 1.0f, "cloud-1.png" },
        { "cloud frame 438 x 358, scale 2, progress 0.3", LearnState::learning, 6.0f, 2.0f, "cloud-0.3-x2.png" },
        { "cloud frame 438 x 358, scale 2, progress 1", LearnState::computing, 0.0f, 2.0f, "cloud-1-x2.png" },
    };

    for (const auto& c : cases)
    {
        LearnOverlayCloud cloud (processor);
        cloud.setSize (219, 179);
        eq.learnState = c.state;
        eq.learnedSeconds = c.learnedSeconds;
        // Voice is heard on every tick, so the animation never waits and the frames do not
        // depend on how long the renders take.
        auto tick = [&] {
            eq.lastVoiceTimeMs = juce::Time::getMillisecondCounter();
            cloud.timerCallback();
        };
        for (int i = 0; i < 60; ++i)
            tick();

        const int w = juce::roundToInt (219 * c.scale), h = juce::roundToInt (179 * c.scale);
        const auto t = timeIt (100, tick, [&] { cloud.renderCloud (w, h, c.scale); });
        print (c.label, t, 4.0);
        if (png && c.picture != nullptr)
            savePng (cloud.getCloudImage(), c.picture);
    }

    // Repaints that other components cause, between two cloud ticks, only blit the frame.
    LearnOverlayCloud cloud (processor);
    cloud.setSize (219, 179);
    eq.learnState = LearnState::learning;
    eq.learnedSeconds = 6.0f;
    for (int i = 0; i < 60; ++i)
        cloud.timerCallback();
    juce::Image target (juce::Image::ARGB, 219, 179, true);
    juce::Graphics g (target);
    cloud.paint (g);
    print ("cloud repaint without a tick (blit only)", timeIt (200, [] {}, [&] { cloud.paint (g); }), 4.0);
}

void benchCurve (LarimenProcessor& processor, bool png)
{
    FrequencyCurve curve (processor);
    curve.setVisible (true);
    curve.setSize (657, 211);
    print ("EQ curve update (10 bands x 600 points)", timeIt (500, [] {}, [&] { curve.updateCurve(); }), 1.0);

    juce::Image target (juce::Image::ARGB, 657, 211, true);
    juce::Graphics g (target);
    print ("EQ curve paint 657 x 211", timeIt (200, [] {}, [&] { curve.paint (g); }), 1.0);
    if (png)
        savePng (curve.createComponentSnapshot (curve.getLocalBounds(), true, 1.0f), "curve-10-bands.png");
}

void benchSpectrum (bool png)
{
    ProcessorHarness host (2, 44100.0, 512);
    auto& processor = host.processor();
    processor.setAnalyzerEnabled (true);

    EQSpectrumAnalyzer view (processor);
    view.setVisible (true);
    view.setSize (657, 211);

    const auto signal = testsignals::mix (testsignals::pinkNoise (3 * 44100, 0.2f, 3),
                                          testsignals::harmonicVoice (3 * 44100, 44100.0, 180.0, 0.2f));
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos + 512 <= signal.size(); pos += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal.data() + pos, 512);
        processor.processBlock (buffer, midi);
        view.timerCallback();
    }

    // A frame of new data (the paths are rebuilt, as the tick does), then its first paint, over
    // an opaque ground as the panel's frame gives it.
    juce::Image target (juce::Image::RGB, 657, 211, true);
    juce::Graphics g (target);
    auto blocks = [&] {
        for (int i = 0; i < 4; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)   // processing is in place: feed the signal afresh
                buffer.copyFrom (ch, 0, signal.data() + 512 * i, 512);
            processor.processBlock (buffer, midi);
        }
    };
    auto newData = [&] {
        target.clear (target.getBounds(), juce::Colour (0xff232425));
        blocks();
        view.timerCallback();
    };
    print ("EQ spectrum paint 657 x 211 (new data)", timeIt (200, newData, [&] { view.paint (g); }), 1.0);
    if (png)
    {
        newData();
        view.paint (g);
        savePng (target, "eq-spectrum.png");

        // The same frame on a display at twice the scale.
        juce::Image sharp (juce::Image::RGB, 2 * 657, 2 * 211, true);
        juce::Graphics sg (sharp);
        sg.fillAll (juce::Colour (0xff232425));
        sg.addTransform (juce::AffineTransform::scale (2.0f));
        view.paint (sg);
        savePng (sharp, "eq-spectrum-x2.png");
    }
    print ("EQ spectrum repaint without new data", timeIt (200, [&] { target.clear (target.getBounds(), juce::Colour (0xff232425)); }, [&] { view.paint (g); }), 1.0);
    // A data tick while the panel is shown (painted after every tick) and while it is closed
    // (never painted).
    print ("EQ spectrum data tick, panel shown", timeIt (200, [&] { view.paint (g); blocks(); }, [&] { view.timerCallback(); }), 33.0);
    print ("EQ spectrum data tick, panel closed", timeIt (200, blocks, [&] { view.timerCallback(); }), 33.0);
    print ("EQ spectrum frame shown (tick and paint)", timeIt (200, blocks, [&] {
        view.timerCallback();
        view.paint (g);
    }), 33.0);

    if (png)
    {
        // The whole panel as the editor stacks it: spectrum, curve, pad.
        setLearnedBands (processor);
        FrequencyCurve curve (processor);
        curve.setVisible (true);
        std::vector<XYPad::ParameterPair> pairs;
        for (int band = 1; band <= paramIds::numBands; ++band)
            pairs.emplace_back (processor.apvts.getParameter (paramIds::bandFreq (band)),
                                processor.apvts.getParameter (paramIds::bandGain (band)));
        for (int band = 1; band <= paramIds::numBands; ++band)
        {
            auto* gain = processor.apvts.getParameter (paramIds::bandGain (band));
            gain->setValueNotifyingHost (gain->convertTo0to1 (processor.matchEq.getBands().gainDb[band - 1]));
        }
        XYPad pad (pairs);
        pad.selectedIndex = 3;

        juce::Component panel;
        panel.setSize (657, 211);
        for (juce::Component* c : { (juce::Component*) &view, (juce::Component*) &curve, (juce::Component*) &pad })
        {
            panel.addAndMakeVisible (c);
            c->setBounds (panel.getLocalBounds());
        }
        juce::Image picture (juce::Image::RGB, 657, 211, true);
        {
            juce::Graphics pg (picture);
            pg.fillAll (juce::Colour (0xff232425));
            panel.paintEntireComponent (pg, false);
        }
        savePng (picture, "pro-eq-panel.png");
        for (int i = 0; i < 10; ++i)   // the spectrum waits a few data ticks after a resize
            view.timerCallback();
    }
}
} // namespace

// The largest difference of any colour channel between two pictures of one size, and how many
// pixels differ at all, for comparing renders before and after a change.
int comparePictures (const char* first, const char* second)
{
    const auto a = juce::ImageFileFormat::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile (first));
    const auto b = juce::ImageFileFormat::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile (second));
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
    {
        std::printf ("cannot compare %s and %s\n", first, second);
        return 1;
    }

    int maxDifference = 0, differing = 0, histogram[4] {};
    juce::Rectangle<int> where;   // the smallest rectangle that holds every differing pixel
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = a.getPixelAt (x, y), pb = b.getPixelAt (x, y);
            const int d = std::max ({ std::abs (pa.getRed() - pb.getRed()), std::abs (pa.getGreen() - pb.getGreen()),
                                      std::abs (pa.getBlue() - pb.getBlue()), std::abs (pa.getAlpha() - pb.getAlpha()) });
            maxDifference = std::max (maxDifference, d);
            differing += d > 0 ? 1 : 0;
            if (d > 0)
                where = where.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            ++histogram[d == 0 ? 0 : d == 1 ? 1 : d <= 3 ? 2 : 3];
        }
    std::printf ("%s: max channel difference %d, %d of %d pixels differ (by 1: %d, by 2-3: %d, by more: %d)", second,
                 maxDifference, differing, a.getWidth() * a.getHeight(), histogram[1], histogram[2], histogram[3]);
    if (differing > 0)
        std::printf (", within %s", where.toString().toRawUTF8());
    std::printf ("\n");
    return 0;
}

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--compare") == 0)
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        return comparePictures (argv[2], argv[3]);
    }

    const bool png = argc > 1 && std::strcmp (argv[1], "--png") == 0;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    if (png && argc > 2)
    {
        pictureFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
        pictureFolder.createDirectory();
    }

    std::printf ("%-44s %9s %9s %9s %9s\n", "", "median ms", "mean ms", "worst ms", "target");
    LarimenProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    benchCloud (processor, png);
    setLearnedBands (processor);
    benchCurve (processor, png);
    benchSpectrum (png);
    return 0;
}
