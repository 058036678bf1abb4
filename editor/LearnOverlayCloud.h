#pragma once

#include "editor/TimerWhileShowing.h"
#include "engine/LarimenProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// The animated cloud over the level display while a learn pass is learning or computing: a fixed
// set of particles strung along three wavy ribbons that separate, thicken and brighten as the
// pass progresses, splatted into a density buffer and coloured by a rose ramp on a dark ground.
// It shows and hides itself from its own timer and lets every click through. The timer runs while
// the display it covers is on screen.
class LearnOverlayCloud : public juce::Component,
                          public juce::Timer
{
public:
    explicit LearnOverlayCloud (LarimenProcessor& processor);
    ~LearnOverlayCloud() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // Renders cloudImage at width × height pixels for a display scale.
    void renderCloud (int width, int height, float scale);

    struct Particle
    {
        int layer;              // ribbon 0, 1 or 2
        float x;                // fraction of the image width
        float offset;           // from the ribbon's centre line, in units of its spread
        float revealThreshold;  // progress above which the particle shows
        float phase;
        float speed;
        float brightness;
        float size;
    };

    static constexpr int numParticles = 48000;
    static constexpr int timerIntervalMs = 33;
    static constexpr juce::int64 particleSeed = 7761784;

    const std::vector<Particle>& getParticles() const noexcept { return particles; }
    const juce::Image& getCloudImage() const noexcept { return cloudImage; }
    float getShownProgress() const noexcept { return shownProgress; }
    float getOpacity() const noexcept { return opacity; }
    float getFlowPhase() const noexcept { return flowPhase; }
    float getAnimationTime() const noexcept { return time; }

private:
    void splat (float x, float y, float radius, float intensity, int width, int height);

    LarimenProcessor& audioProcessor;
    std::vector<Particle> particles;
    std::vector<float> density;
    std::vector<float> columnThickness;
    std::vector<float> glowScale;
    std::vector<float> particlePhases, particleSpeeds;   // the particles' phases and speeds, side by side
    std::vector<float> motion;   // three sines per particle for the frame being rendered
    std::vector<float> rowScratch;   // one row's levels and places along the colour ramp
    std::vector<int> rowChannels;    // one row's red, green and blue
    std::array<std::vector<float>, 3> ribbonCentres;
    juce::Image cloudImage;
    float shownProgress = 0.0f;
    float opacity = 0.0f;
    float flowPhase = 0.0f;
    float time = 0.0f;

    // What the image in cloudImage was rendered from; a repaint with the same state only blits.
    struct RenderKey
    {
        int width = 0, height = 0;
        float scale = 0.0f, progress = -1.0f, flowPhase = 0.0f, time = 0.0f;
        bool operator== (const RenderKey& other) const noexcept;
    };
    RenderKey renderedFrom;

    TimerWhileShowing timerWhileShowing { *this, *this, timerIntervalMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnOverlayCloud)
};
