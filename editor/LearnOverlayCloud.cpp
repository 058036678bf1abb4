#include "editor/LearnOverlayCloud.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float progressEasing = 0.22f;
constexpr float timeStep = 0.06f;
constexpr float cornerSize = 20.0f;
constexpr float uniformShare = 0.6f;   // of the particles spread evenly across a ribbon; the rest Gaussian
constexpr float gaussianSpread = 0.45f;
constexpr float layerWeights[3] { 1.0f, 0.85f, 0.7f };

// Ribbon k: frequency factor, phase factor, offset.
struct RibbonShape
{
    float frequency, phase, offset;
};
constexpr RibbonShape ribbonShapes[3] { { 1.6f, 0.6f, 3.4f }, { 1.3f, 0.8f, 1.7f }, { 1.0f, 1.0f, 0.0f } };

// The ground the particles land on, and the ramp they are coloured with.
constexpr float groundRed = 25.0f, groundGreen = 26.0f, groundBlue = 26.0f;

// As jlimit (0, 1, v). (|v| + v) / 2 is max (v, 0) exactly, and unlike a comparison with 0 it
// leaves no branch behind, so the loops using it vectorise.
float clamp01 (float v) { return std::min ((std::abs (v) + v) * 0.5f, 1.0f); }

// A colour channel, limited to 0 … 255 and truncated toward zero.
int toChannel (float v) { return (int) std::min (std::max (v, 0.0f), 255.0f); }

// floor and ceil for the splat boxes. Without SSE4.1 std::floor is a library call, and a splat
// needs eight of them.
inline int floorToInt (float v) noexcept
{
    const int i = (int) v;
    return i - ((float) i > v ? 1 : 0);
}

inline int ceilToInt (float v) noexcept
{
    const int i = (int) v;
    return i + ((float) i < v ? 1 : 0);
}

// sin for the particles' motion, three per particle and frame. The argument is brought to ±π/2
// (2π split in two so that k × 2π stays exact for the arguments hours of animation reach) and
// fed to the Taylor polynomial up to x^11: within 4e-7 of the exact sine for arguments up to
// 20,000 (some 45 minutes of animation for the fastest particles) and 2.3e-6 up to 200,000, far
// below a pixel in a particle's position. Written without branches or calls, so the loop
// vectorises.
inline float motionSin (float x) noexcept
{
    constexpr float inverseTwoPi = 0.15915494f;
    constexpr float twoPiHigh = 6.28125f, twoPiLow = 1.9353072e-3f;
    constexpr float pi = 3.14159265f;

    // k = the nearest whole number of turns; r = x - k × 2π lies within ±π and is then folded
    // onto ±π/2 (sin (π - r) = sin (-π - r) = sin r), with min and max rather than branches.
    const float turns = x * inverseTwoPi + 0.5f;
    const int whole = (int) turns;
    const float k = (float) (whole - ((float) whole > turns ? 1 : 0));
    float r = (x - k * twoPiHigh) - k * twoPiLow;
    r = std::max (std::min (r, pi - r), -pi - r);

    const float r2 = r * r;
    return r * (1.0f + r2 * (-1.6666667e-1f + r2 * (8.3333333e-3f + r2 * (-1.9841270e-4f
                + r2 * (2.7557319e-6f + r2 * -2.5052108e-8f)))));
}
} // namespace

bool LearnOverlayCloud::RenderKey::operator== (const RenderKey& other) const noexcept
{
    return width == other.width && height == other.height && scale == other.scale && progress == other.progress
           && flowPhase == other.flowPhase && time == other.time;
}

LearnOverlayCloud::LearnOverlayCloud (LarimenProcessor& processor)
    : audioProcessor (processor)
{
    setInterceptsMouseClicks (false, false);

    juce::Random random (particleSeed);
    particles.resize ((size_t) numParticles);

    for (int i = 0; i < numParticles; ++i)
    {
        auto& p = particles[(size_t) i];
        p.layer = i % 3;
        p.x = random.nextFloat();

        const float u = random.nextFloat();
        const float v = random.nextFloat();
        if (u < uniformShare)
        {
            p.offset = 2.0f * v - 1.0f;
        }
        else
        {
            const float w = random.nextFloat();
            p.offset = std::sqrt (-2.0f * std::log (std::max (v, 1e-6f))) * gaussianSpread * std::cos (twoPi * w);
        }

        p.revealThreshold = random.nextFloat();
        p.phase = random.nextFloat() * twoPi;
        p.speed = random.nextFloat() * 2.4f + 0.6f;
        p.brightness = random.nextFloat() * 0.6f + 0.4f;
        p.size = random.nextFloat() * 0.6f + 0.7f;
    }

    // Particles near a ribbon's centre line appear first.
    for (auto& p : particles)
        p.revealThreshold = std::min (std::abs (p.offset), 1.0f) * 0.45f + p.revealThreshold * 0.55f;

    for (const auto& p : particles)
    {
        particlePhases.push_back (p.phase);
        particleSpeeds.push_back (p.speed);
    }

    // The cloud hides itself between passes, so what decides whether its timer runs is the
    // display under it: a pass that starts must show the cloud within a tick.
    timerWhileShowing.isShown = [this]
    {
        const auto* display = getParentComponent();
        return display != nullptr && display->isShowing();
    };
    timerWhileShowing.onShown = [this] { timerCallback(); };
}

LearnOverlayCloud::~LearnOverlayCloud()
{
    stopTimer();
}

void LearnOverlayCloud::timerCallback()
{
    auto& matchEq = audioProcessor.matchEq;
    const int state = matchEq.learnState.load();
    const bool active = state == LearnState::learning || state == LearnState::computing;

    opacity = active ? 1.0f : 0.0f;
    setVisible (active);

    if (! active)
    {
        shownProgress = 0.0f;
        return;
    }

    // While the pass waits for voice the last frame stays as it is.
    if (matchEq.isWaitingForVoice())
        return;

    float target = 1.0f;
    if (state == LearnState::learning)
    {
        const float learnSeconds = matchEq.learnSeconds;
        const float fraction = learnSeconds > 0.0f ? matchEq.learnedSeconds.load() / learnSeconds : 0.0f;
        target = std::isfinite (fraction) ? juce::jlimit (0.0f, 1.0f, fraction) : 0.0f;
    }

    shownProgress += (target - shownProgress) * progressEasing;
    time += timeStep;
    flowPhase += (clamp01 (shownProgress) * 0.09f + 0.03f) * 2.0f;
    repaint();
}

void LearnOverlayCloud::paint (juce::Graphics& g)
{
    if (opacity <= 0.0f || getWidth() < 1 || getHeight() < 1)
        return;

    const float scale = juce::jlimit (1.0f, 2.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int width = std::max (1, juce::roundToInt ((float) getWidth() * scale));
    const int height = std::max (1, juce::roundToInt ((float) getHeight() * scale));

    // The image depends only on the render size and the animation state, so a repaint that
    // another component caused blits the frame already rendered.
    const RenderKey key { width, height, scale, shownProgress, flowPhase, time };
    if (! (key == renderedFrom) || ! cloudImage.isValid())
    {
        renderCloud (width, height, scale);
        renderedFrom = key;
    }

    const juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    clip.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), cornerSize);
    g.reduceClipRegion (clip);
    g.setOpacity (opacity);
    g.drawImage (cloudImage, getLocalBounds().toFloat());
}

void LearnOverlayCloud::renderCloud (int W, int H, float s)
{
    W = std::max (1, W);
    H = std::max (1, H);
    const auto Wf = (float) W;
    const auto Hf = (float) H;
    const float p = clamp01 (shownProgress);
    const float r0 = std::sqrt (p);

    if (! cloudImage.isValid() || cloudImage.getWidth() != W || cloudImage.getHeight() != H)
        cloudImage = juce::Image (juce::Image::RGB, W, H, false);

    density.assign ((size_t) W * (size_t) H, 0.0f);
    motion.resize (3 * (size_t) numParticles);
    for (auto& centres : ribbonCentres)
        centres.resize ((size_t) W);
    columnThickness.resize ((size_t) W);
    glowScale.resize ((size_t) W);

    // Ribbons: three wavy centre lines that start on top of each other and part with progress.
    const float A = (r0 * 0.88f + 0.12f) * (Hf * 0.045f);
    const float B = (p * 0.4f + 0.1f) * A * 0.35f;
    const float C = A * 0.4f;
    const float mid = Hf * 0.5f;
    const float phi = flowPhase;

    for (int x = 0; x < W; ++x)
    {
        const float t = (float) x / Wf;
        const float a = t * twoPi;
        float y[3];
        for (int k = 0; k < 3; ++k)
        {
            const auto& shape = ribbonShapes[k];
            const float ak = a * shape.frequency;
            const float fk = phi * shape.phase;
            y[k] = std::sin (ak * 2.3f - fk * 1.7f) * C + (std::sin (fk + ak + shape.offset) * A + mid)
                   + std::sin (ak * 5.1f + fk * 2.9f + shape.offset) * B;
        }

        ribbonCentres[2][(size_t) x] = y[2];
        ribbonCentres[0][(size_t) x] = y[2] + (y[0] - y[2]) * r0;
        ribbonCentres[1][(size_t) x] = y[2] + (y[1] - y[2]) * r0;

        const float k = (std::sin (phi * 0.5f + t * 17.0f) * 0.5f + 0.5f) * 0.9f
                            * (std::sin (t * 6.3f - phi * 0.3f) * 0.4f + 0.6f)
                        + 0.45f;
        columnThickness[(size_t) x] = k + (1.0f - k) * 0.8f * p * p;
    }

    // Particles.
    const float G = (std::pow (p, 1.2f) * 0.8f + 0.004f) * Hf;
    const float reveal = std::pow (p, 0.8f) * 0.8f + 0.2f;
    const float sizeScale = (std::pow (p, 1.1f) * 0.8f + 0.45f) * s;
    const float d = std::pow (juce::jlimit (0.0f, 1.0f, (p - 0.15f) / 0.75f), 1.6f);
    const float bright = (0.95f - p * 0.45f) * (1.0f - d * 0.65f);

    // The three sines of each particle's motion first, in one pass that vectorises.
    const float now = time;
    {
        const float* phases = particlePhases.data();
        const float* speeds = particleSpeeds.data();
        float* twinkles = motion.data();
        float* sways = twinkles + numParticles;
        float* bobs = sways + numParticles;
        for (int i = 0; i < numParticles; ++i)
        {
            const float phase = phases[i];
            const float st = speeds[i] * now;
            twinkles[i] = motionSin (2.0f * phase + st * 1.3f);
            sways[i] = motionSin (phase + st);
            bobs[i] = motionSin (st * 0.7f + phase);
        }
    }
    const float* twinkles = motion.data();
    const float* sways = twinkles + numParticles;
    const float* bobs = sways + numParticles;
    const auto* source = particles.data();

    for (int i = 0; i < numParticles; ++i)
    {
        const auto& particle = source[i];
        if (particle.revealThreshold > reveal)
            continue;

        const float twinkle = twinkles[i] * 0.5f + 0.5f;
        const float px = sways[i] * s * 0.7f + Wf * particle.x;
        const int col = juce::jlimit (0, W - 1, (int) px);
        const auto layer = (size_t) particle.layer;
        const float py = ribbonCentres[layer][(size_t) col]
                         + (particle.offset + bobs[i] * 0.05f)
                               * (G * layerWeights[layer] * columnThickness[(size_t) col] + s * 0.6f);
        const float fade = clamp01 ((reveal - particle.revealThreshold) * 25.0f);
        const float intensity = bright * particle.brightness * (twinkle * 0.6f + 0.4f) * fade;

        splat (px, py, sizeScale * particle.size, intensity, W, H);
    }

    // Colour: a radial rose ramp over the dark ground, with a glow band round the central ribbon
    // late in the pass. Every pixel is written, so the cloud is opaque.
    const float gx = Wf * 0.25f, gy = Hf * 0.06f;
    const float R = std::hypot (Wf * 0.85f - gx, Hf * 0.99f - gy);
    const float inverseR = 1.0f / R;

    // The glow band's width per column, as a reciprocal.
    if (d > 0.0f)
        for (int x = 0; x < W; ++x)
            glowScale[(size_t) x] = 1.0f / (G * 1.6f * columnThickness[(size_t) x] + 1.0f);

    const juce::Image::BitmapData bitmap (cloudImage, juce::Image::BitmapData::writeOnly);
    const bool hasAlpha = bitmap.pixelFormat == juce::Image::ARGB;

    // Row by row, in passes that the compiler vectorises: each pixel's level, its place along
    // the ramp, then its three channels; only the square roots and the bytes go one by one.
    rowScratch.resize (2 * (size_t) W);
    rowChannels.resize (3 * (size_t) W);
    float* levels = rowScratch.data();
    float* along = levels + W;
    int* reds = rowChannels.data();
    int* greens = reds + W;
    int* blues = greens + W;
    const float* centreLine = ribbonCentres[2].data();
    const float* bandScale = glowScale.data();

    for (int py = 0; py < H; ++py)
    {
        const auto yf = (float) py;
        const float* row = density.data() + (size_t) py * (size_t) W;

        if (d > 0.0f)
        {
            for (int px = 0; px < W; ++px)   // how far out in the glow band round the central ribbon
                levels[px] = clamp01 ((std::abs (yf - centreLine[px]) * bandScale[px] - 0.25f) / 0.6f);
            for (int px = 0; px < W; ++px)
                levels[px] = row[px] + d * 0.95f * (1.0f - levels[px]);
        }
        else
        {
            std::copy (row, row + W, levels);
        }

        const float dy = yf - gy;
        for (int px = 0; px < W; ++px)
        {
            const float dx = (float) px - gx;
            along[px] = dx * dx + dy * dy;
        }
        for (int px = 0; px < W; ++px)
            along[px] = std::min (std::sqrt (along[px]) * inverseR, 1.0f);

        for (int px = 0; px < W; ++px)
        {
            const float u = along[px], v = levels[px];
            const float rampRed = 237.0f - 79.0f * u;
            const float rampGreen = 166.0f - 98.0f * u;
            const float rampBlue = 162.0f - 92.0f * u;

            const float cover = std::min (v, 1.0f);
            const float glow = clamp01 ((v - 1.0f) * 0.5f);

            reds[px] = toChannel (groundRed + (rampRed - groundRed) * cover + (255.0f - rampRed) * glow * 0.7f);
            greens[px] = toChannel (groundGreen + (rampGreen - groundGreen) * cover + (255.0f - rampGreen) * glow * 0.7f);
            blues[px] = toChannel (groundBlue + (rampBlue - groundBlue) * cover + (255.0f - rampBlue) * glow * 0.7f);
        }

        auto* line = bitmap.getLinePointer (py);
        for (int px = 0; px < W; ++px)
        {
            auto* pixel = line + px * bitmap.pixelStride;
            const auto red = (juce::uint8) reds[px], green = (juce::uint8) greens[px], blue = (juce::uint8) blues[px];
            if (hasAlpha)
                reinterpret_cast<juce::PixelARGB*> (pixel)->setARGB (255, red, green, blue);
            else
                reinterpret_cast<juce::PixelRGB*> (pixel)->setARGB (255, red, green, blue);
        }
    }
}

void LearnOverlayCloud::splat (float x, float y, float radius, float intensity, int W, int H)
{
    if (radius < 0.75f)
    {
        const int ix = floorToInt (x);
        const int iy = floorToInt (y);
        if (ix < 0 || iy < 0 || ix + 1 >= W || iy + 1 >= H)
            return;

        const float tx = x - (float) ix, ty = y - (float) iy;
        float* cell = density.data() + (size_t) iy * (size_t) W + (size_t) ix;
        cell[0] += intensity * (1.0f - tx) * (1.0f - ty);
        cell[1] += intensity * tx * (1.0f - ty);
        cell[W] += intensity * (1.0f - tx) * ty;
        cell[W + 1] += intensity * tx * ty;
        return;
    }

    // Coverage is radius + 0.5 - distance, limited to 0 … 1, so only cells whose centre lies
    // within radius + 0.5 of the particle can gain anything: the box is cut to those. Every cell
    // in it takes the same sum without a branch (cells beyond the rim add 0), because
    // mispredicted branches, not the square roots, were what made the splats slow.
    const float outer = radius + 0.5f;
    const float centreX = x - 0.5f, centreY = y - 0.5f;   // cx + 0.5 - x = cx - centreX
    const int left = std::max ({ 0, floorToInt (x - radius), ceilToInt (centreX - outer) });
    const int right = std::min ({ ceilToInt (x + radius), W - 1, floorToInt (centreX + outer) });
    const int top = std::max ({ 0, floorToInt (y - radius), ceilToInt (centreY - outer) });
    const int bottom = std::min ({ ceilToInt (y + radius), H - 1, floorToInt (centreY + outer) });
    const float twiceIntensity = intensity + intensity;

    for (int cy = top; cy <= bottom; ++cy)
    {
        float* row = density.data() + (size_t) cy * (size_t) W;
        const float dy = (float) cy - centreY;
        const float dySquared = dy * dy;
        for (int cx = left; cx <= right; ++cx)
        {
            const float dx = (float) cx - centreX;
            const float c = (outer - std::sqrt (dx * dx + dySquared)) * intensity;
            // min (max (c, 0), intensity), written as |c| + c so that it compiles to no branch.
            row[cx] += std::min (std::abs (c) + c, twiceIntensity) * 0.5f;
        }
    }
}
