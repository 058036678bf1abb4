/*
 * Checks the learn overlay. LearnOverlayCloud's 48000 seeded particles are compared against an
 * independent copy of the seeding. The tests follow its visibility, opacity and shown progress as
 * the processor's learn state changes over timer ticks, check that it freezes while waiting for
 * voice, and compare its rendered pixels against referenceCloud, a plain per-pixel computation of
 * the same picture. CloudFixture drives the cloud by writing learnState, learnedSeconds and
 * lastVoiceTimeMs on the processor and calling timerCallback. The render tests read back the
 * progress, flow phase and animation time and pass them to the reference. LearnDimmer is checked
 * for its even-odd dim path and, together with the cloud, for letting clicks through.
 */
#include "editor/LearnDimmer.h"
#include "editor/LearnOverlayCloud.h"
#include "support/ProSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// The 48-bit linear congruential generator that seeds the cloud, written out here so the
// particles are checked against values computed without the component.
class Lcg
{
public:
    // The seed becomes the state exactly as given, with no scrambling.
    explicit Lcg (std::uint64_t seed) : state (seed) {}

    float nextFloat()
    {
        // Each step multiplies, adds 11 and keeps the low 48 bits.
        state = (state * 0x5deece66dULL + 11) & 0xffffffffffffULL;
        // Only the top 32 of the 48 bits are used.
        const auto upper = (std::uint32_t) (state >> 16);
        // Dividing by 2^32 gives [0, 1) in exact arithmetic, but float rounding can produce
        // exactly 1.0. That case is moved to 1 − 2^−23 so that x stays below 1, as the range check
        // in the first test requires.
        const float f = (float) upper / 4294967296.0f;
        return f == 1.0f ? 1.0f - 1.0f / 8388608.0f : f;
    }

private:
    std::uint64_t state;
};

// Values are drawn for each particle in a fixed order: x, u and v, then w only on the Gaussian
// branch, then threshold, phase, speed, brightness and size. A particle therefore uses eight or
// nine draws, and any change in this order shifts every later particle.
std::vector<LearnOverlayCloud::Particle> expectedParticles()
{
    Lcg random (7761784);
    std::vector<LearnOverlayCloud::Particle> all (48000);
    for (int i = 0; i < 48000; ++i)
    {
        auto& p = all[(size_t) i];
        // The layers cycle 0, 1, 2, so each layer gets 16000 particles.
        p.layer = i % 3;
        p.x = random.nextFloat();
        const float u = random.nextFloat(), v = random.nextFloat();
        // In 60% of cases the offset is uniform in [−1, 1). Otherwise a Box–Muller Gaussian with
        // spread 0.45 is used, which can exceed ±1 and place the particle outside the ribbon.
        if (u < 0.6f)
            p.offset = 2.0f * v - 1.0f;
        else
        {
            const float w = random.nextFloat();
            // Taking the max with 1e-6 keeps the log finite when v is 0. It also caps the
            // magnitude at about √27.6 × 0.45 ≈ 2.37.
            p.offset = std::sqrt (-2.0f * std::log (std::max (v, 1e-6f))) * 0.45f * std::cos (6.2831855f * w);
        }
        p.revealThreshold = random.nextFloat();
        p.phase = random.nextFloat() * 6.2831855f;
        // Speed spans 0.6 to 3.0, brightness 0.4 to 1.0, and size 0.7 to 1.3, matching the range
        // checks below.
        p.speed = random.nextFloat() * 2.4f + 0.6f;
        p.brightness = random.nextFloat() * 0.6f + 0.4f;
        p.size = random.nextFloat() * 0.6f + 0.7f;
    }
    // This second pass draws nothing. The threshold becomes 45% of |offset| (capped at 1) plus 55%
    // of the drawn value, so central particles reveal first. For example, offset 0.2 and draw 0.5
    // give 0.09 + 0.275 = 0.365.
    for (auto& p : all)
        p.revealThreshold = std::min (std::abs (p.offset), 1.0f) * 0.45f + p.revealThreshold * 0.55f;
    return all;
}

// EXPECT_FLOAT_EQ allows a few units in the last place, so equivalent float evaluations still
// match.
void expectSameParticle (const LearnOverlayCloud::Particle& a, const LearnOverlayCloud::Particle& b)
{
    EXPECT_EQ (a.layer, b.layer);
    EXPECT_FLOAT_EQ (a.x, b.x);
    EXPECT_FLOAT_EQ (a.offset, b.offset);
    EXPECT_FLOAT_EQ (a.revealThreshold, b.revealThreshold);
    EXPECT_FLOAT_EQ (a.phase, b.phase);
    EXPECT_FLOAT_EQ (a.speed, b.speed);
    EXPECT_FLOAT_EQ (a.brightness, b.brightness);
    EXPECT_FLOAT_EQ (a.size, b.size);
}

// A processor whose learn state and progress the test sets, with the cloud over a 219 × 179 display.
struct CloudFixture
{
    // 219 × 179 is the display size that the corner and row checks below assume.
    CloudFixture() { cloud.setSize (219, 179); }

    // The voice time is set either to now or to 1000 ms ago, which reads as hearing voice or
    // waiting for it.
    void learning (float seconds, bool hearingVoice = true)
    {
        auto& eq = processor.matchEq;
        eq.learnState = LearnState::learning;
        eq.learnedSeconds = seconds;
        // More than 300 ms since the last voiced block reads as waiting for voice.
        eq.lastVoiceTimeMs = juce::Time::getMillisecondCounter() - (hearingVoice ? 0u : 1000u);
    }

    // Each tick is one timer step of the cloud: it updates visibility, progress and animation from
    // the processor.
    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            cloud.timerCallback();
    }

    LarimenProcessor processor;
    LearnOverlayCloud cloud { processor };
};

// The cloud rendered straight from its description, with std::sin, a square root per cell and
// hypot, in 8-bit red, green, blue per pixel: what the component's faster render must match.
std::vector<juce::uint8> referenceCloud (const std::vector<LearnOverlayCloud::Particle>& particles, float progress,
                                         float phi, float time, int W, int H, float s)
{
    const float Wf = (float) W, Hf = (float) H, twoPi = 6.2831855f;
    // Progress is clamped to [0, 1]. Using r0 = √p spreads the layers early: p = 0.25 already
    // gives r0 = 0.5.
    const float p = juce::jlimit (0.0f, 1.0f, progress), r0 = std::sqrt (p);
    std::vector<float> density ((size_t) (W * H), 0.0f), thickness ((size_t) W);
    std::vector<float> centres[3] { std::vector<float> ((size_t) W), std::vector<float> ((size_t) W), std::vector<float> ((size_t) W) };

    // A is the main wave amplitude: at H = 179 it is about 0.97 px when p = 0 and about 8.06 px
    // when p = 1. B and C are smaller ripples, and mid is half the height.
    const float A = (r0 * 0.88f + 0.12f) * (Hf * 0.045f), B = (p * 0.4f + 0.1f) * A * 0.35f, C = A * 0.4f, mid = Hf * 0.5f;
    // Per layer, the entries are a spatial factor, a phase-speed factor and a phase offset. Layer
    // 2, with 1, 1 and 0, is the base line.
    const float shapes[3][3] { { 1.6f, 0.6f, 3.4f }, { 1.3f, 0.8f, 1.7f }, { 1.0f, 1.0f, 0.0f } };
    for (int x = 0; x < W; ++x)
    {
        const float t = (float) x / Wf, a = t * twoPi;
        float y[3];
        for (int k = 0; k < 3; ++k)
        {
            const float ak = a * shapes[k][0], fk = phi * shapes[k][1];
            y[k] = std::sin (ak * 2.3f - fk * 1.7f) * C + (std::sin (fk + ak + shapes[k][2]) * A + mid)
                   + std::sin (ak * 5.1f + fk * 2.9f + shapes[k][2]) * B;
        }
        centres[2][(size_t) x] = y[2];
        // Layers 0 and 1 start on layer 2's line and move towards their own shapes by r0, so at p
        // = 0 all three coincide.
        centres[0][(size_t) x] = y[2] + (y[0] - y[2]) * r0;
        centres[1][(size_t) x] = y[2] + (y[1] - y[2]) * r0;
        // k lies between 0.45 and 1.35. The next step pulls it towards 1 by up to 80% as p reaches
        // 1.
        const float k = (std::sin (phi * 0.5f + t * 17.0f) * 0.5f + 0.5f) * 0.9f * (std::sin (t * 6.3f - phi * 0.3f) * 0.4f + 0.6f) + 0.45f;
        thickness[(size_t) x] = k + (1.0f - k) * 0.8f * p * p;
    }

    // G is the vertical spread: about 0.72 px at p = 0 and 0.804 H at p = 1. The reveal limit
    // rises from 0.2 to 1.0 over the same range.
    const float G = (std::pow (p, 1.2f) * 0.8f + 0.004f) * Hf, reveal = std::pow (p, 0.8f) * 0.8f + 0.2f;
    const float sizeScale = (std::pow (p, 1.1f) * 0.8f + 0.45f) * s;
    // d stays 0 until p = 0.15 and reaches 1 at p = 0.9. It drives the glow band and dims the
    // particles.
    const float d = std::pow (juce::jlimit (0.0f, 1.0f, (p - 0.15f) / 0.75f), 1.6f);
    const float bright = (0.95f - p * 0.45f) * (1.0f - d * 0.65f);
    const float weights[3] { 1.0f, 0.85f, 0.7f };

    for (const auto& q : particles)
    {
        // Particles whose threshold is above the reveal limit are not drawn.
        if (q.revealThreshold > reveal)
            continue;
        const float st = q.speed * time;
        const float twinkle = std::sin (2.0f * q.phase + st * 1.3f) * 0.5f + 0.5f;
        // px wanders up to 0.7 × s pixels around x × W.
        const float px = std::sin (q.phase + st) * s * 0.7f + Wf * q.x;
        // The column is clamped, so a particle pushed past either edge still reads a valid centre
        // and thickness.
        const int col = juce::jlimit (0, W - 1, (int) px);
        const float py = centres[q.layer][(size_t) col]
                         + (q.offset + std::sin (st * 0.7f + q.phase) * 0.05f) * (G * weights[q.layer] * thickness[(size_t) col] + s * 0.6f);
        // A newly revealed particle fades in over a threshold margin of 1 / 25 = 0.04.
        const float fade = juce::jlimit (0.0f, 1.0f, (reveal - q.revealThreshold) * 25.0f);
        const float intensity = bright * q.brightness * (twinkle * 0.6f + 0.4f) * fade, radius = sizeScale * q.size;

        // Small particles are splatted bilinearly over a 2 × 2 block. The whole splat is dropped
        // if any of the four pixels would fall outside, so nothing lands in the last column or row
        // this way.
        if (radius < 0.75f)
        {
            const int ix = (int) std::floor (px), iy = (int) std::floor (py);
            if (ix < 0 || iy < 0 || ix + 1 >= W || iy + 1 >= H)
                continue;
            const float tx = px - (float) ix, ty = py - (float) iy;
            density[(size_t) (iy * W + ix)] += intensity * (1.0f - tx) * (1.0f - ty);
            density[(size_t) (iy * W + ix + 1)] += intensity * tx * (1.0f - ty);
            density[(size_t) ((iy + 1) * W + ix)] += intensity * (1.0f - tx) * ty;
            density[(size_t) ((iy + 1) * W + ix + 1)] += intensity * tx * ty;
            continue;
        }
        // Larger particles scan the square around the disc. Coverage is radius + 0.5 − distance,
        // capped at 1, which gives a one-pixel soft rim.
        for (int cy = std::max (0, (int) std::floor (py - radius)); cy <= std::min ((int) std::ceil (py + radius), H - 1); ++cy)
            for (int cx = std::max (0, (int) std::floor (px - radius)); cx <= std::min ((int) std::ceil (px + radius), W - 1); ++cx)
            {
                const float dist = std::sqrt (((float) cx + 0.5f - px) * ((float) cx + 0.5f - px) + ((float) cy + 0.5f - py) * ((float) cy + 0.5f - py));
                const float c = radius + 0.5f - dist;
                if (c > 0.0f)
                    density[(size_t) (cy * W + cx)] += std::min (c, 1.0f) * intensity;
            }
    }

    std::vector<juce::uint8> rgb;
    // The ramp is centred at (0.25 W, 0.06 H). R reaches to (0.85 W, 0.99 H), so u hits 1 near the
    // lower right.
    const float gx = Wf * 0.25f, gy = Hf * 0.06f, R = std::hypot (Wf * 0.85f - gx, Hf * 0.99f - gy);
    // 25, 26, 26 is the 0xff191a1a ground that the tests expect where nothing lands.
    const float ground[3] { 25.0f, 26.0f, 26.0f };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            float v = density[(size_t) (y * W + x)];
            // When d > 0, a band around layer 2 is added. Its normalised distance e is 0 up to
            // 0.25 and 1 from 0.85 on.
            if (d > 0.0f)
            {
                const float e = juce::jlimit (0.0f, 1.0f, (std::abs ((float) y - centres[2][(size_t) x]) / (G * 1.6f * thickness[(size_t) x] + 1.0f) - 0.25f) / 0.6f);
                v += d * 0.95f * (1.0f - e);
            }
            const float u = std::min (std::hypot ((float) x - gx, (float) y - gy) / R, 1.0f);
            const float ramp[3] { 237.0f - 79.0f * u, 166.0f - 98.0f * u, 162.0f - 92.0f * u };
            // Density up to 1 blends the ground into the ramp. Any excess glows towards white,
            // reaching full glow at v = 3, and adds 70% of the remaining distance to 255.
            const float cover = std::min (v, 1.0f), glow = juce::jlimit (0.0f, 1.0f, (v - 1.0f) * 0.5f);
            for (int c = 0; c < 3; ++c)
                rgb.push_back ((juce::uint8) juce::jlimit (0.0f, 255.0f, ground[c] + (ramp[c] - ground[c]) * cover + (255.0f - ramp[c]) * glow * 0.7f));
        }
    return rgb;
}
} // namespace

TEST (LearnOverlayCloud, ParticlesMatchTheSeededSequence)
{
    LarimenProcessor processor;
    const LearnOverlayCloud cloud (processor);
    const auto& particles = cloud.getParticles();
    const auto expected = expectedParticles();
    // The sample indices include both ends and points in each layer.
    ASSERT_EQ (particles.size(), 48000u);

    for (int i : { 0, 1, 2, 3, 1000, 24001, 47999 })
    {
        SCOPED_TRACE (i);
        expectSameParticle (particles[(size_t) i], expected[(size_t) i]);
    }

    // Counts by range, against the independent sequence.
    auto count = [] (const auto& list, auto predicate) { return std::count_if (list.begin(), list.end(), predicate); };
    // A threshold at or below 0.2 is revealed already at zero progress.
    auto shownAtStart = [] (const auto& p) { return p.revealThreshold <= 0.2f; };
    auto outsideTheRibbon = [] (const auto& p) { return std::abs (p.offset) > 1.0f; };
    auto nearTheCentre = [] (const auto& p) { return std::abs (p.offset) < 0.1f; };
    EXPECT_EQ (count (particles, shownAtStart), count (expected, shownAtStart));
    EXPECT_EQ (count (particles, outsideTheRibbon), count (expected, outsideTheRibbon));
    EXPECT_EQ (count (particles, nearTheCentre), count (expected, nearTheCentre));
    // At least one particle must show at the start, or the first frames would be empty.
    EXPECT_GT (count (particles, shownAtStart), 0);

    // The layer counts follow from the index cycling modulo 3.
    for (int layer = 0; layer < 3; ++layer)
        EXPECT_EQ (count (particles, [layer] (const auto& p) { return p.layer == layer; }), 16000);

    for (const auto& p : particles)
    {
        ASSERT_TRUE (p.x >= 0.0f && p.x < 1.0f);
        ASSERT_TRUE (p.revealThreshold >= 0.0f && p.revealThreshold <= 1.0f);
        // The upper bounds are inclusive because float products of a draw just below 1 can round
        // onto them.
        ASSERT_TRUE (p.phase >= 0.0f && p.phase <= 6.2831855f);
        ASSERT_TRUE (p.speed >= 0.6f && p.speed <= 3.0f);
        ASSERT_TRUE (p.brightness >= 0.4f && p.brightness <= 1.0f);
        ASSERT_TRUE (p.size >= 0.7f && p.size <= 1.3f);
    }
}

TEST (LearnOverlayCloud, TwoInstancesHaveIdenticalParticles)
{
    LarimenProcessor processor;
    const LearnOverlayCloud first (processor), second (processor);
    ASSERT_EQ (first.getParticles().size(), second.getParticles().size());
    // A byte-for-byte match shows that the seeding depends on neither the instance nor the time.
    EXPECT_EQ (std::memcmp (first.getParticles().data(), second.getParticles().data(),
                            first.getParticles().size() * sizeof (LearnOverlayCloud::Particle)),
               0);
}

TEST (LearnOverlayCloud, HiddenWhileIdleAndAfterAPass)
{
    CloudFixture f;
    f.cloud.setVisible (true);
    // One tick while idle hides the cloud and zeroes its opacity, even though setVisible(true) was
    // called.
    f.ticks (1);
    EXPECT_FALSE (f.cloud.isVisible());
    EXPECT_EQ (f.cloud.getOpacity(), 0.0f);

    const auto image = prosupport::snapshot (f.cloud);
    EXPECT_EQ (image.getPixelAt (110, 90).getAlpha(), 0);

    // Ten ticks of learning move progress above 0. Then both learned and idle must hide the cloud
    // and reset progress on the next tick.
    f.learning (10.0f);
    f.ticks (10);
    EXPECT_GT (f.cloud.getShownProgress(), 0.0f);
    for (int state : { LearnState::learned, LearnState::idle })
    {
        f.processor.matchEq.learnState = state;
        f.ticks (1);
        EXPECT_FALSE (f.cloud.isVisible());
        EXPECT_EQ (f.cloud.getShownProgress(), 0.0f);
    }
}

TEST (LearnOverlayCloud, ShownAndOpaqueWhileLearningOrComputing)
{
    for (int state : { LearnState::learning, LearnState::computing })
    {
        SCOPED_TRACE (state);
        CloudFixture f;
        f.learning (6.0f);
        f.processor.matchEq.learnState = state;
        f.ticks (40);
        EXPECT_TRUE (f.cloud.isVisible());
        EXPECT_EQ (f.cloud.getOpacity(), 1.0f);
        // After 40 ticks, 6 learned seconds show as progress 0.3; while computing, progress shows
        // as 1.
        EXPECT_NEAR (f.cloud.getShownProgress(), state == LearnState::learning ? 0.3f : 1.0f, 1e-3);

        const auto image = prosupport::snapshot (f.cloud);
        prosupport::savePng (image, state == LearnState::learning ? "cloud-progress-0.3" : "cloud-progress-1");

        // Opaque everywhere but in the rounded corners (the rasteriser gives the clip path's
        // right edge, at a whole pixel, a coverage of 253 of 255).
        for (int y = 0; y < 179; ++y)
            for (int x = 0; x < 219; ++x)
            {
                // The 21-pixel squares at the four corners are skipped because the rounded clip
                // cuts into them.
                const bool inCorner = (x < 21 || x >= 198) && (y < 21 || y >= 158);
                if (! inCorner)
                    ASSERT_GE (image.getPixelAt (x, y).getAlpha(), x == 218 ? 253 : 255) << x << ", " << y;
            }
        // The corner pixel is only partly covered.
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 255);

        if (state == LearnState::computing)
        {
            // At the end of the pass the spread and the glow band cover the whole display.
            EXPECT_GT (image.getPixelAt (110, 5).getRed(), 150);
            continue;
        }

        // Early on the ground shows where no particle lands, the rose ramp along the ribbons.
        EXPECT_EQ (image.getPixelAt (110, 5).toDisplayString (false), juce::Colour (0xff191a1a).toDisplayString (false));
        // The first row down column 110 with red above 120 must lie between 50 and 130, around the
        // middle row 89.
        int brightRow = -1;
        for (int y = 0; y < 179 && brightRow < 0; ++y)
            if (image.getPixelAt (110, y).getRed() > 120)
                brightRow = y;
        EXPECT_GT (brightRow, 50);
        EXPECT_LT (brightRow, 130);
    }
}

TEST (LearnOverlayCloud, FrozenWhileWaitingForVoice)
{
    CloudFixture f;
    f.learning (8.0f);
    f.ticks (12);
    const float progress = f.cloud.getShownProgress();
    const auto before = prosupport::snapshot (f.cloud);

    // learnedSeconds grows from 8 to 12 while no voice is heard. Neither progress nor the picture
    // may change over the next 20 ticks.
    f.learning (12.0f, false);
    ASSERT_TRUE (f.processor.matchEq.isWaitingForVoice());
    f.ticks (20);
    EXPECT_TRUE (f.cloud.isVisible());
    EXPECT_EQ (f.cloud.getShownProgress(), progress);
    EXPECT_TRUE (prosupport::sameImage (before, prosupport::snapshot (f.cloud)));

    // Voice again: the animation moves on.
    f.learning (12.0f);
    // A single tick after voice returns is enough to move progress past the frozen value.
    f.ticks (1);
    EXPECT_GT (f.cloud.getShownProgress(), progress);
    EXPECT_FALSE (prosupport::sameImage (before, prosupport::snapshot (f.cloud)));
}

TEST (LearnOverlayCloud, RenderMatchesTheDescribedComputation)
{
    // The render takes shortcuts (a polynomial sine, splats without branches): it must still give
    // the pixels of the plain computation, up to float rounding that tips a truncation to 8 bits.
    struct Case
    {
        const char* name;
        int state, ticks;
        float scale;
    };
    // The last case runs 60000 ticks, so the animation time and the sine arguments are large.
    for (const auto& c : { Case { "early in a pass", LearnState::learning, 40, 1.0f },
                           Case { "computing, scale 2", LearnState::computing, 60, 2.0f },
                           Case { "after half an hour of animation", LearnState::computing, 60000, 1.0f } })
    {
        SCOPED_TRACE (c.name);
        CloudFixture f;
        f.learning (6.0f);
        f.processor.matchEq.learnState = c.state;
        f.ticks (c.ticks);

        // The size is the display size times the scale, for example 438 × 358 at scale 2.
        const int W = juce::roundToInt (219 * c.scale), H = juce::roundToInt (179 * c.scale);
        // The reference receives the same particles, progress, phase and time that this render
        // used.
        f.cloud.renderCloud (W, H, c.scale);
        const auto expected = referenceCloud (f.cloud.getParticles(), f.cloud.getShownProgress(), f.cloud.getFlowPhase(),
                                              f.cloud.getAnimationTime(), W, H, c.scale);

        const juce::Image::BitmapData pixels (f.cloud.getCloudImage(), juce::Image::BitmapData::readOnly);
        int largest = 0, differing = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const auto colour = pixels.getPixelColour (x, y);
                const auto* e = expected.data() + 3 * (y * W + x);
                const int d = std::max ({ std::abs (colour.getRed() - e[0]), std::abs (colour.getGreen() - e[1]),
                                          std::abs (colour.getBlue() - e[2]) });
                largest = std::max (largest, d);
                differing += d > 0 ? 1 : 0;
            }
        // Each channel may differ by at most one level, and at most one pixel in a thousand may
        // differ at all: 39 pixels at 219 × 179.
        EXPECT_LE (largest, 1);
        EXPECT_LE (differing, W * H / 1000);
    }
}

TEST (LearnOverlayCloud, RendersAtTheDisplayScaleUpToTwice)
{
    struct Case
    {
        float scale;
        int width, height;
    };
    // Scale 3 expects the same image size as scale 2, because the render stops at twice the
    // display size.
    for (const auto& c : { Case { 1.0f, 219, 179 }, Case { 1.5f, 328, 268 }, Case { 2.0f, 438, 358 }, Case { 3.0f, 438, 358 } })
    {
        SCOPED_TRACE (c.scale);
        CloudFixture f;
        f.learning (5.0f);
        f.ticks (3);
        // Taking a snapshot at this scale makes the cloud render its image at that scale.
        f.cloud.createComponentSnapshot (f.cloud.getLocalBounds(), true, c.scale);
        EXPECT_EQ (f.cloud.getCloudImage().getWidth(), c.width);
        EXPECT_EQ (f.cloud.getCloudImage().getHeight(), c.height);
    }
}

TEST (LearnOverlayCloud, TinyAndEmptySizesRenderSafely)
{
    for (const auto& [w, h] : { std::pair { 1, 179 }, std::pair { 219, 1 }, std::pair { 1, 1 }, std::pair { 0, 0 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        CloudFixture f;
        f.processor.matchEq.learnState = LearnState::computing;
        f.ticks (30);
        f.cloud.setSize (w, h);
        // A snapshot of an empty component is skipped. renderCloud is still called directly at
        // that size.
        if (w > 0 && h > 0)
            prosupport::snapshot (f.cloud);
        f.cloud.renderCloud (w, h, 1.0f);
        // Even at 0 × 0, the cloud image is left at least one pixel wide.
        EXPECT_GE (f.cloud.getCloudImage().getWidth(), 1);
    }
}

TEST (LearnDimmer, DarkensAroundItsHolesAndLetsClicksThrough)
{
    LearnDimmer dimmer;
    dimmer.setSize (300, 200);
    dimmer.dimPath.addRectangle (0.0f, 0.0f, 300.0f, 200.0f);
    dimmer.dimPath.addRoundedRectangle (20.0f, 20.0f, 100.0f, 80.0f, 10.0f);
    dimmer.dimPath.addRectangle (200.0f, 150.0f, 60.0f, 30.0f);
    // With even-odd filling, the rounded rectangle and the small rectangle become holes in the
    // full-size rectangle.
    dimmer.dimPath.setUsingNonZeroWinding (false);

    const auto image = prosupport::snapshot (dimmer);
    // Outside the holes the dimmer is black at alpha 0x66. (180, 120) lies between the holes, so
    // it is dimmed too.
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0x66);
    EXPECT_EQ (image.getPixelAt (5, 5).getRed(), 0);
    EXPECT_EQ (image.getPixelAt (70, 60).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (230, 165).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (180, 120).getAlpha(), 0x66);

    // Both flags start true, so the checks pass only if the call writes false.
    bool selfClicks = true, childClicks = true;
    dimmer.getInterceptsMouseClicks (selfClicks, childClicks);
    EXPECT_FALSE (selfClicks);
    EXPECT_FALSE (childClicks);

    LarimenProcessor processor;
    LearnOverlayCloud cloud (processor);
    // The cloud must also let clicks through to the controls beneath it.
    cloud.getInterceptsMouseClicks (selfClicks, childClicks);
    EXPECT_FALSE (selfClicks);
    EXPECT_FALSE (childClicks);
}
