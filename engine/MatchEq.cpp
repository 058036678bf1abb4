#include "engine/MatchEq.h"

#include "engine/PoolJob.h"
#include "engine/SharedFft.h"
#include "engine/SpectrumSmoothing.h"
#include "engine/VoiceProfileBlob.h"

#include "LarimenBinaryData.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int fftOrder = 13;
constexpr int frameSize = 1 << fftOrder;  // 8192-point frames
constexpr int spectrumBins = frameSize / 2;
constexpr int reservedHopPeaks = 2048;
constexpr double hopSeconds = 0.05;
constexpr double fadeSeconds = 0.08;
constexpr float defaultQ = 4.0f;
constexpr float silentDb = -100.0f;
constexpr double minFramePower = 1e-6;

constexpr float minAppliedDepth = 0.001f;
constexpr float makeUpDbAtFullDepth = 5.0f;
// Band gains in force never leave the range of the band gain parameters; this also keeps the
// gain factor of every peak filter above 0.
constexpr float maxBandGainDb = 24.0f;
// How fast a band's frequency follows a jump (20 Hz to 20 kHz in 20 ms), and the longest run of
// samples between two of its steps.
constexpr double glideOctavesPerSecond = 500.0;
constexpr int glideSliceSamples = 16;
constexpr float minBandHz = 20.0f;
constexpr double maxBandFractionOfRate = 0.49;
constexpr float minBandQ = 0.01f;
constexpr float maxBandQ = 10.0f;

constexpr float learnLevelPercentile = 0.9f;
constexpr float minHopPeak = 1e-6f;
constexpr std::uint32_t waitingForVoiceMs = 300;

constexpr double referenceSeconds = 1200.0;
constexpr double referenceSmoothingOctaves = 1.0 / 6.0;
constexpr int referenceReadBlock = 65536;
// JUCE's readers take at most 64 channels into a buffer, and its WAV and AIFF readers stop
// advancing once a frame is wider than their scratch space; no voice reference has more.
constexpr int maxReferenceChannels = 64;
// However long a header claims the file to be, the mono mix never holds more than 1200 s at
// 192 kHz (about 920 MB), and never more than an int counts.
constexpr std::int64_t maxReferenceSamples = 1200 * 192000;
static_assert (maxReferenceSamples <= std::numeric_limits<int>::max());

struct BuiltInProfile
{
    const void* data;
    int size;
};

const std::array<BuiltInProfile, 4>& builtInVoiceProfiles()
{
    static const std::array<BuiltInProfile, 4> profiles {
        { { LarimenBinaryData::voice_man_bin, LarimenBinaryData::voice_man_binSize },
          { LarimenBinaryData::voice_woman_bin, LarimenBinaryData::voice_woman_binSize },
          { LarimenBinaryData::voice_tenor_bin, LarimenBinaryData::voice_tenor_binSize },
          { LarimenBinaryData::voice_high_bin, LarimenBinaryData::voice_high_binSize } }
    };
    return profiles;
}

// A value clamped to [lo, hi]; NaN lands on hi, so nothing undefined reaches an integer cast.
float clampForIndex (float value, float lo, float hi)
{
    return value < lo ? lo : (value < hi ? value : hi);
}

std::vector<float> resampledSpectrum (const std::vector<float>& spectrumDb, double sourceRate, double targetRate)
{
    if (std::abs (sourceRate - targetRate) < 1.0)
        return spectrumDb;

    std::vector<float> result ((size_t) spectrumBins, 0.0f);
    const auto dst = (float) targetRate / (float) frameSize;
    const auto src = (float) sourceRate / (float) frameSize;

    for (int k = 1; k < spectrumBins; ++k)
    {
        const auto pos = (float) k * dst / src;
        const auto i = (int) clampForIndex (pos, 1.0f, (float) (spectrumBins - 2));
        const auto t = clampForIndex (pos - (float) i, 0.0f, 1.0f);
        result[(size_t) k] = (1.0f - t) * spectrumDb[(size_t) i] + t * spectrumDb[(size_t) i + 1];
    }

    return result;
}

SibilanceStats statsOf (const SibilanceAnalyzer& analyzer, bool found)
{
    SibilanceStats stats;
    stats.found = found;
    stats.sampleRate = analyzer.sampleRate;
    stats.fftSize = analyzer.fftSize;
    stats.numBins = analyzer.numBins;
    stats.lowHz = analyzer.lowHz;
    stats.highHz = analyzer.highHz;
    stats.sibilantSpectrum = analyzer.sibilantSpectrum;
    stats.voicedSpectrum = analyzer.voicedSpectrum;
    return stats;
}
} // namespace

EqBandTable::EqBandTable()
{
    for (int i = 0; i < 10; ++i)
    {
        freqHz[i] = defaultBandFrequencies[(size_t) i];
        gainDb[i] = 0.0f;
        q[i] = defaultQ;
    }
}

bool frameHasEnergy (const float* frame)
{
    double sum = 0.0;

    for (int i = 0; i < frameSize; ++i)
        sum += (double) frame[i] * (double) frame[i];

    return sum / frameSize >= minFramePower;
}

namespace
{
// Adds the powers of bins 1 .. windowSize / 2 - 1 of a transform, (re, im) interleaved.
void addBinPowers (const float* bins, size_t windowSize, std::vector<double>& powerSums)
{
    for (size_t k = 1; k < windowSize / 2; ++k)
    {
        const auto re = (double) bins[2 * k];
        const auto im = (double) bins[2 * k + 1];
        powerSums[k] += im * im + re * re;
    }
}
} // namespace

void accumulatePowerSpectrum (const juce::dsp::FFT& fft, const std::vector<float>& window, std::vector<float>& fftBuffer,
                              std::vector<double>& powerSums)
{
    const auto windowSize = window.size();

    for (size_t k = 0; k < windowSize; ++k)
        fftBuffer[k] *= window[k];

    std::fill (fftBuffer.begin() + (std::ptrdiff_t) windowSize, fftBuffer.end(), 0.0f);
    fft.performRealOnlyForwardTransform (fftBuffer.data());
    addBinPowers (fftBuffer.data(), windowSize, powerSums);
}

void accumulatePowerSpectrum (const RealFft& fft, const std::vector<float>& window, float* frame, float* spectrum,
                              std::vector<double>& powerSums)
{
    juce::FloatVectorOperations::multiply (frame, window.data(), (int) window.size());
    fft.forward (frame, spectrum);
    addBinPowers (spectrum, window.size(), powerSums);
}

void registerReferenceFormats (juce::AudioFormatManager& formats)
{
    // WAV, AIFF, FLAC, Ogg Vorbis and MP3, each once, tried in that order.
    formats.registerBasicFormats();
}

//==============================================================================
MatchEq::MatchEq()
{
    for (auto& set : filterSets)
        for (size_t i = 0; i < set.size(); ++i)
            set[i].setSettings ({ 44100.0, defaultBandFrequencies[i], defaultQ, 1.0f });

    for (size_t i = 0; i < targetSettings.size(); ++i)
    {
        targetSettings[i] = filters()[i].getSettings();
        glideHz[i] = targetSettings[i].frequencyHz;
    }
}

void MatchEq::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A pass that the preparation drops leaves the engine as it was before the pass. The audio
    // thread is not running, and the learn flow learns of it from the state.
    if (learnState.load() == LearnState::learning || learnState.load() == LearnState::computing)
        learnState = stateBeforePass.load();
    const auto previousState = learnState.load();
    const auto previousAmount = amount.load();
    const auto previousBands = getBands();

    // The learned voice stays: at the new rate it is mapped onto the new analysis, so that a
    // later profile change still designs from it.
    {
        const juce::ScopedLock lock (measurementLock);
        if (measurement.voiceSpectrumDb.size() != (size_t) spectrumBins)
        {
            measurement.voiceSpectrumDb.assign ((size_t) spectrumBins, silentDb);
            measurement.deEssCompensationDb.assign ((size_t) spectrumBins, 0.0f);
        }
        else
        {
            measurement.voiceSpectrumDb = resampledSpectrum (measurement.voiceSpectrumDb, sampleRate, spec.sampleRate);
            measurement.deEssCompensationDb = resampledSpectrum (measurement.deEssCompensationDb, sampleRate, spec.sampleRate);
        }
    }

    sampleRate = spec.sampleRate;
    fft = sharedRealFft (fftOrder);
    analysisFrame = RealFft::makeBuffer (fftBuffer, frameSize);
    analysisSpectrum = RealFft::makeBuffer (spectrumBuffer, fft->spectrumFloats());
    ring.resize ((size_t) frameSize);
    window = cachedHannWindow (frameSize, false);
    ringWritePos = 0;

    hopPeaks.reserve ((size_t) reservedHopPeaks);

    powerSums.assign ((size_t) spectrumBins, 0.0);
    framesAnalysed = 0;

    loadProfile();

    for (auto& set : filterSets)
    {
        for (auto& band : set)
            band.prepare ((int) spec.numChannels);
    }

    glideFromTarget = true;
    preparedChannels = (int) spec.numChannels;
    crossfadeBuffer.setSize (juce::jmax (1, preparedChannels), juce::jmax (1, (int) spec.maximumBlockSize));
    cascadeScratch.prepare ((int) spec.maximumBlockSize);

    // A design in force stays in force all through (the message thread may look meanwhile).
    if (previousState != LearnState::learned)
        learnState = LearnState::idle;
    learnedSeconds = 0.0f;
    amount = 0.0f;
    voicedSamples = contiguousVoicedSamples = 0;
    hopSize = (int) (sampleRate * hopSeconds);
    samplesSinceHop = 0;
    fadeLength = juce::jmax (1, (int) (sampleRate * fadeSeconds));
    fading = false;
    crossfading = false;
    eqAudible = false;
    fade = 1.0f;
    newEqReady = false;
    // A command still in the slot stays: a pass asked for and not yet begun begins afterwards.

    // A design in force survives the preparation at once, at full strength and at the new rate.
    if (previousState == LearnState::learned)
    {
        {
            const juce::SpinLock::ScopedLockType lock (bandLock);
            bands = previousBands;
        }

        amount = previousAmount;
        learnState = LearnState::learned;
        bandsChanged = true;
        updateFilters();
    }
}

//==============================================================================
void MatchEq::process (juce::AudioBuffer<float>& buffer, bool voiceActive)
{
    if (learnState.load() == LearnState::learning)
    {
        if (voiceActive)
            measureBlock (buffer);
        else
            contiguousVoicedSamples = 0;
    }

    const auto state = learnState.load();

    if (state == LearnState::learned)
    {
        if (! crossfading && takeNewDesign())
            beginFade();
        else if (bandsChanged.load())
            updateFilters();
    }

    const auto depth = amount.load();

    if (state != LearnState::learned || depth <= minAppliedDepth)
    {
        // Nothing is audible, so there is nothing to cross-fade from either.
        if (crossfading)
        {
            crossfading = fading = false;
            fade = 1.0f;
        }

        eqAudible = false;
        return;
    }

    const auto numSamples = buffer.getNumSamples();

    if (fading)
    {
        // A cross-fade moves sample by sample in crossfadeBlock; a fade-in from flat once per block.
        if (! crossfading)
        {
            fadeRemaining -= numSamples;

            if (fadeRemaining >= 1)
            {
                fade = 1.0f - (float) fadeRemaining / (float) fadeLength;
            }
            else
            {
                fading = false;
                fade = 1.0f;
            }
        }

        updateFilters();
    }

    const auto numChannels = juce::jmin (buffer.getNumChannels(), preparedChannels);
    const auto makeUpGain = juce::Decibels::decibelsToGain (depth * makeUpDbAtFullDepth * fade);

    if (crossfading)
    {
        crossfadeBlock (buffer, numChannels, makeUpGain);
    }
    else
    {
        applyGlidingFilters (juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) numChannels));

        for (int ch = 0; ch < numChannels; ++ch)
            buffer.applyGain (ch, 0, numSamples, makeUpGain);
    }

    eqAudible = true;
}

void MatchEq::measureBlock (const juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();

    if (numChannels == 0 || fft == nullptr)
        return;

    lastVoiceTimeMs = juce::Time::getMillisecondCounter();

    const auto numSamples = buffer.getNumSamples();
    const auto* const* channels = buffer.getArrayOfReadPointers();

    for (int i = 0; i < numSamples; ++i)
    {
        auto sum = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
            sum += channels[ch][i];

        const auto mono = sum / (float) numChannels;
        hopPeak = std::max (hopPeak, std::abs (mono));

        ring[(size_t) ringWritePos] = mono;
        ringWritePos = (ringWritePos + 1) % frameSize;

        ++samplesSinceHop;
        ++contiguousVoicedSamples;
        ++voicedSamples;

        if (samplesSinceHop >= hopSize)
        {
            samplesSinceHop = 0;

            if (contiguousVoicedSamples >= frameSize)
                analyseRing();

            // Appends only into the room reserved by prepare: never allocates.
            if (hopPeak > minHopPeak && hopPeaks.size() < hopPeaks.capacity())
                hopPeaks.push_back (hopPeak);

            hopPeak = 0.0f;
        }
    }

    learnedSeconds = (float) voicedSamples / (float) sampleRate;

    // What the pass measured is worked out by the learn job, off the audio thread, where nothing
    // that a worker reads is written.
    if (learnedSeconds.load() >= learnSeconds)
        learnState = LearnState::computing;
}

float MatchEq::measuredLevelDb()
{
    auto level = -60.0f;

    if (! hopPeaks.empty())
    {
        std::sort (hopPeaks.begin(), hopPeaks.end());
        const auto count = (int) hopPeaks.size();
        const auto index = juce::jlimit (0, count - 1, (int) (learnLevelPercentile * (float) count));
        level = std::max (-100.0f, 20.0f * std::log10 (std::max (1e-6f, hopPeaks[(size_t) index])));
    }

    return level;
}

void MatchEq::analyseRing()
{
    for (int m = 0; m < frameSize; ++m)
        analysisFrame[m] = ring[(size_t) ((ringWritePos + m) % frameSize)];

    if (! frameHasEnergy (analysisFrame))
        return;

    accumulatePowerSpectrum (*fft, window, analysisFrame, analysisSpectrum, powerSums);
    ++framesAnalysed;
    // The spectrum in dB is a function of the sums alone, read only once the pass is over: it is
    // worked out then, off the audio thread (4095 logarithms per hop otherwise).

}

std::vector<float> MatchEq::measuredVoiceSpectrumDb() const
{
    std::vector<float> spectrum ((size_t) spectrumBins, silentDb);
    const auto frames = (double) framesAnalysed.load();

    if (frames > 0.0 && powerSums.size() >= (size_t) spectrumBins)
        for (int k = 1; k < spectrumBins; ++k)
            spectrum[(size_t) k] = (float) (10.0 * std::log10 (std::max (1e-20, powerSums[(size_t) k] / frames)));

    return spectrum;
}

void MatchEq::installMeasurement (std::vector<float> voiceDb, std::vector<float> compensationDb, int frames)
{
    voiceDb.resize ((size_t) spectrumBins, silentDb);
    compensationDb.resize ((size_t) spectrumBins, 0.0f);
    const juce::ScopedLock lock (measurementLock);
    measurement.voiceSpectrumDb = std::move (voiceDb);
    measurement.deEssCompensationDb = std::move (compensationDb);
    measurement.frames = frames;
    measurement.id = ++measurementsInstalled;
}

MatchEq::Measurement MatchEq::heldMeasurement() const
{
    const juce::ScopedLock lock (measurementLock);
    return measurement;
}

//==============================================================================
bool MatchEq::takeNewDesign()
{
    if (! newEqReady.load() || ! bandLock.tryEnter())
        return false;

    // Both flags are lowered under the lock: a design stored after this copy raises them anew.
    newEqReady = false;
    bandsChanged = false;
    activeBands = bands;
    bandLock.exit();
    limitBoostOfActiveBands();
    return true;
}

void MatchEq::beginFade()
{
    if (eqAudible)
    {
        // The set in force keeps running, frozen, and the output moves over to the new one.
        outgoingMakeUpGain = juce::Decibels::decibelsToGain (amount.load() * makeUpDbAtFullDepth * fade);
        activeSet = 1 - activeSet;
        crossfading = true;
        fade = 1.0f;
    }
    else
    {
        fade = 0.0f;
    }

    for (auto& band : filters())
        band.reset();
    glideFromTarget = true;

    fadeRemaining = fadeLength;
    fading = true;
    updateFilters();
}

void MatchEq::applyFilters (FilterSet& set, juce::dsp::AudioBlock<float> block)
{
    PeakFilter::processCascade (set.data(), (int) set.size(), block, cascadeScratch);
}

void MatchEq::applyGlidingFilters (juce::dsp::AudioBlock<float> block)
{
    const auto numSamples = (int) block.getNumSamples();

    if (! isGliding())
    {
        applyFilters (filters(), block);
        return;
    }

    for (int start = 0; start < numSamples; start += glideSliceSamples)
    {
        const auto length = std::min (glideSliceSamples, numSamples - start);
        advanceGlide (length);
        applyFilters (filters(), block.getSubBlock ((size_t) start, (size_t) length));
    }
}

bool MatchEq::isGliding() const noexcept
{
    for (size_t i = 0; i < glideHz.size(); ++i)
        if (glideHz[i] != targetSettings[i].frequencyHz)
            return true;
    return false;
}

void MatchEq::advanceGlide (int numSamples)
{
    const auto maxStep = glideOctavesPerSecond * (double) numSamples / sampleRate;
    auto& set = filters();

    for (size_t i = 0; i < set.size(); ++i)
    {
        auto settings = targetSettings[i];
        const auto octaves = std::log2 ((double) settings.frequencyHz / (double) glideHz[i]);

        if (std::abs (octaves) > maxStep)
            settings.frequencyHz = (float) ((double) glideHz[i] * std::exp2 (std::copysign (maxStep, octaves)));

        glideHz[i] = settings.frequencyHz;
        set[i].setSettings (settings);
    }
}

void MatchEq::crossfadeBlock (juce::AudioBuffer<float>& buffer, int numChannels, float makeUpGain)
{
    const auto numSamples = buffer.getNumSamples();
    const auto chunkSize = juce::jmax (1, crossfadeBuffer.getNumSamples());
    numChannels = juce::jmin (numChannels, crossfadeBuffer.getNumChannels());

    juce::dsp::AudioBlock<float> incoming (buffer);
    juce::dsp::AudioBlock<float> outgoing (crossfadeBuffer);

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto length = juce::jmin (chunkSize, numSamples - start);

        for (int ch = 0; ch < numChannels; ++ch)
            crossfadeBuffer.copyFrom (ch, 0, buffer, ch, start, length);

        applyFilters (outgoingFilters(),
                      outgoing.getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock (0, (size_t) length));
        applyGlidingFilters (incoming.getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock ((size_t) start, (size_t) length));

        const auto remainingAtStart = fadeRemaining;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* out = buffer.getWritePointer (ch, start);
            const auto* old = crossfadeBuffer.getReadPointer (ch);
            auto remaining = remainingAtStart;

            for (int i = 0; i < length; ++i)
            {
                remaining = std::max (0, remaining - 1);
                const auto x = 1.0f - (float) remaining / (float) fadeLength;
                out[i] = x * makeUpGain * out[i] + (1.0f - x) * outgoingMakeUpGain * old[i];
            }
        }

        fadeRemaining = std::max (0, remainingAtStart - length);
    }

    if (fadeRemaining == 0)
    {
        crossfading = fading = false;
        fade = 1.0f;
    }
}

void MatchEq::updateFilters()
{
    if (bandsChanged.load() && bandLock.tryEnter())
    {
        // Lowered under the lock: a writer that raises it after leaving the lock is never lost.
        bandsChanged = false;
        activeBands = bands;
        bandLock.exit();
        limitBoostOfActiveBands();
    }

    const auto scale = amount.load() * fade;

    for (size_t i = 0; i < targetSettings.size(); ++i)
        targetSettings[i] = activeBandSettings (i, boostShrink * juce::jlimit (-maxBandGainDb, maxBandGainDb,
                                                                               scale * activeBands.gainDb[i]));

    if (glideFromTarget)
    {
        for (size_t i = 0; i < targetSettings.size(); ++i)
            glideHz[i] = targetSettings[i].frequencyHz;
        glideFromTarget = false;
    }

    // The gains take effect at once; each frequency moves on from where its band plays now.
    advanceGlide (0);
}

PeakFilter::Settings MatchEq::activeBandSettings (size_t band, float gainDb) const
{
    const auto maxHz = (float) (maxBandFractionOfRate * sampleRate);
    const auto freq = activeBands.freqHz[band] < minBandHz ? minBandHz : std::min (activeBands.freqHz[band], maxHz);
    const auto q = juce::jlimit (minBandQ, maxBandQ, activeBands.q[band]);
    return { sampleRate, freq, q, juce::Decibels::decibelsToGain (gainDb) };
}

void MatchEq::limitBoostOfActiveBands()
{
    std::array<PeakFilter::Settings, 10> boosts;

    for (size_t i = 0; i < boosts.size(); ++i)
        boosts[i] = activeBandSettings (i, juce::jlimit (0.0f, maxBandGainDb, activeBands.gainDb[i]));

    boostShrink = summedBoostShrink (boosts, maxBandGainDb);
}

float MatchEq::summedBoostShrink (std::array<PeakFilter::Settings, 10> settings, float limitDb)
{
    // Wide bands overlap, and their boosts add up: ten bands at +24 dB would lift a huge input by
    // far more than any one band may. The summed curve peaks at a band centre or between two
    // neighbours; where it rises above the limit, every band is scaled down in dB so that the
    // whole EQ stays within a band's own range.
    // The curve never rises above the sum of the boosts, so most designs need no look at it.
    auto boosts = 0.0f;
    for (const auto& band : settings)
        boosts += std::max (0.0f, juce::Decibels::gainToDecibels (band.gainFactor));
    if (boosts <= limitDb)
        return 1.0f;

    auto peakOfCurve = [&settings]
    {
        std::array<double, 10> centres;
        for (size_t i = 0; i < settings.size(); ++i)
            centres[i] = (double) settings[i].frequencyHz;
        std::sort (centres.begin(), centres.end());

        auto curveAt = [&settings] (double hz)
        {
            double db = 0.0;
            for (const auto& band : settings)
                db += PeakFilter::magnitudeDb (band, hz);
            return db;
        };

        double highest = curveAt (centres[0]);
        for (size_t i = 1; i < centres.size(); ++i)
            highest = std::max ({ highest, curveAt (centres[i]), curveAt (std::sqrt (centres[i - 1] * centres[i])) });
        return highest;
    };

    auto total = 1.0f;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto highest = peakOfCurve();
        if (! (highest > (double) limitDb))
            break;

        // A little below the limit, since a band's curve does not scale exactly with its gain.
        const auto shrink = (float) ((double) limitDb / highest) * 0.98f;
        for (auto& band : settings)
            band.gainFactor = std::pow (band.gainFactor, shrink);
        total *= shrink;
    }
    return total;
}

void MatchEq::resetFilterStates()
{
    for (auto& set : filterSets)
        for (auto& band : set)
            band.reset();
}

void MatchEq::reset()
{
    learnState = LearnState::idle;
    learnedSeconds = 0.0f;
    // With no design in force nothing redesigns from the held measurement, which the next pass
    // replaces.
    framesAnalysed = 0;
    voicedSamples = contiguousVoicedSamples = 0;
    std::fill (powerSums.begin(), powerSums.end(), 0.0);
    fading = crossfading = false;
    fade = 1.0f;
    newEqReady = false;

    {
        const juce::SpinLock::ScopedLockType lock (bandLock);
        bands = EqBandTable();
    }

    bandsChanged = true;
    learnedDeEssAmount = 0.0f;
}

//==============================================================================
void MatchEq::setVoiceProfile (int index)
{
    index = juce::jlimit (0, 4, index);
    if (index == voiceProfile.load())
        return;

    // The learn flow sees the new generation and has the design in force made anew for it, or
    // ends a pass that measures for the profile no longer chosen.
    voiceProfile = index;
    loadProfile();
    ++profileGeneration;
}

bool MatchEq::storeDesign (const EqBandTable& design, int fromMeasurement, int forProfileGeneration)
{
    {
        const juce::SpinLock::ScopedLockType lock (bandLock);

        // A reset, a new pass or a newer measurement taken while the design was being fitted has
        // made it stale.
        if (learnState.load() != LearnState::learned)
            return false;
        if (fromMeasurement >= 0 && measurementsInstalled.load() != fromMeasurement)
            return false;

        bands = design;
        designedGeneration = forProfileGeneration >= 0 ? forProfileGeneration : profileGeneration.load();
    }

    bandsChanged = true;
    newEqReady = true;
    return true;
}

EqBandTable MatchEq::getBands()
{
    const juce::SpinLock::ScopedLockType lock (bandLock);
    return bands;
}

bool MatchEq::isWaitingForVoice() const
{
    return learnState.load() == LearnState::learning
        && juce::Time::getMillisecondCounter() - lastVoiceTimeMs.load() > waitingForVoiceMs;
}

//==============================================================================
void MatchEq::loadProfile()
{
    const auto index = juce::jlimit (0, 4, voiceProfile.load());

    if (index == 4)
    {
        if (referenceSpectrumDb.empty() || ! (referenceSampleRate > 0.0))
        {
            profileSpectrumDb.assign ((size_t) spectrumBins, 0.0f);
            hasProfile = false;
            return;
        }

        resampleSpectrum (referenceSpectrumDb, referenceSampleRate);
        hasProfile = true;
        hasReferenceSibilance = referenceStats.found;

        if (referenceStats.found)
            referenceSibilance.setStats (referenceStats);

        return;
    }

    const auto& record = builtInVoiceProfiles()[(size_t) index];
    std::vector<float> spectrum;
    double recordRate = 0.0;
    SibilanceStats stats;

    if (! readVoiceProfile (record.data, record.size, spectrum, recordRate, stats))
    {
        profileSpectrumDb.assign ((size_t) spectrumBins, 0.0f);
        hasProfile = false;
        return;
    }

    resampleSpectrum (spectrum, recordRate);
    hasProfile = true;
    referenceSibilance.setStats (stats);
    hasReferenceSibilance = stats.found;
}

void MatchEq::resampleSpectrum (const std::vector<float>& spectrumDb, double sourceSampleRate)
{
    profileSpectrumDb = resampledSpectrum (spectrumDb, sourceSampleRate, sampleRate);
}

bool MatchEq::loadReference (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerReferenceFormats (formats);

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples < frameSize)
        return false;

    const auto fileRate = reader->sampleRate;
    const auto fileChannels = (int) reader->numChannels;

    if (! (fileRate > 0.0) || ! std::isfinite (fileRate) || fileChannels > maxReferenceChannels)
        return false;

    // At most 1200 s of the file, compared in double so that no absurd rate overflows the count.
    auto numSamples = std::min<std::int64_t> (reader->lengthInSamples, maxReferenceSamples);
    const auto samplesInTime = std::floor (fileRate * referenceSeconds);

    if (samplesInTime < (double) numSamples)
        numSamples = (std::int64_t) samplesInTime;

    if (numSamples < frameSize)
        return false;

    // The mix grows with what the file really holds, however much its header claims. (Growing it
    // may throw, as may the scratch buffer of at most 16 MB; the pool job's boundary catches that,
    // and nothing has changed by then.)
    // Room for one sample per byte of the file holds every uncompressed or losslessly packed file
    // without regrowing; pages that are never written cost no memory.
    std::vector<float> mono;
    mono.reserve ((size_t) std::min<std::int64_t> (numSamples, std::max<std::int64_t> (file.getSize(), frameSize)));
    juce::AudioBuffer<float> scratch (juce::jmax (1, fileChannels), referenceReadBlock);
    const auto gain = 1.0f / (float) juce::jmax (1, fileChannels);

    for (std::int64_t start = 0; start < numSamples; start += referenceReadBlock)
    {
        // Preparing anew or closing the project must not wait for a long read: the load is dropped.
        if (poolJobShouldExit())
            return false;

        const auto length = (int) std::min<std::int64_t> (numSamples - start, referenceReadBlock);

        // What a reader cannot decode stays silent rather than repeating the previous block. A
        // failed read still keeps what decoded before the failure (a truncated MP3 zero-fills
        // only the rest of the block).
        scratch.clear();
        const auto decoded = reader->read (&scratch, 0, length, start, true, true);

        mono.resize ((size_t) (start + length), 0.0f);
        auto* dest = mono.data() + start;

        for (int ch = 0; ch < fileChannels; ++ch)
        {
            const auto* src = scratch.getReadPointer (ch);

            // A float file may hold non-finite samples: they count as silence.
            for (int j = 0; j < length; ++j)
                dest[j] += (std::isfinite (src[j]) ? src[j] : 0.0f) * gain;
        }

        // Past the end of what the file holds, a reader either fails or fills in zero bytes once
        // its stream is exhausted; they decode as one constant value (silence, or full-scale DC
        // for unsigned 8-bit audio) up to the claimed length. Reading stops there, and the audio
        // ends where the file's does, as if its header had told the truth.
        const auto constant = std::all_of (dest, dest + length, [first = dest[0]] (float v) { return v == first; });

        if (! decoded || (constant && reader->input != nullptr && reader->input->isExhausted()))
        {
            const auto fill = mono.back();
            const auto lastSound = std::find_if (mono.rbegin(), mono.rend(), [fill] (float v) { return v != fill; });
            mono.resize ((size_t) (mono.rend() - lastSound));
            break;
        }
    }

    // A file without one loud frame is refused: the profile and its index stay as they were.
    if (! analyzeReference (mono.data(), (int) mono.size(), fileRate))
        return false;

    voiceProfile = 4;
    ++profileGeneration;
    return hasProfile;
}

bool MatchEq::analyzeReference (const float* samples, int numSamples, double fileRate)
{
    if (samples == nullptr || numSamples < frameSize || ! (fileRate > 0.0))
        return false;

    const auto referenceFft = sharedFft (fftOrder);
    std::vector<float> frame ((size_t) (2 * frameSize), 0.0f);
    const auto hann = cachedHannWindow (frameSize, false);
    std::vector<double> sums ((size_t) spectrumBins, 0.0), framePowers ((size_t) spectrumBins);

    const auto hopInTime = fileRate * hopSeconds;
    const auto hop = hopInTime >= (double) numSamples ? numSamples : juce::jmax (1, (int) hopInTime);
    int frames = 0;

    for (std::int64_t start = 0; start + frameSize <= numSamples; start += hop)
    {
        if (poolJobShouldExit())
            return false;

        const auto* first = samples + start;

        if (! frameHasEnergy (first))
            continue;

        std::copy (first, first + frameSize, frame.begin());
        std::fill (framePowers.begin(), framePowers.end(), 0.0);
        accumulatePowerSpectrum (*referenceFft, hann, frame, framePowers);

        // A frame whose spectrum is not finite (samples so large that the transform overflows)
        // cannot be measured and is left out.
        if (! std::all_of (framePowers.begin(), framePowers.end(), [] (double v) { return std::isfinite (v); }))
            continue;

        for (size_t k = 0; k < framePowers.size(); ++k)
            sums[k] += framePowers[k];
        ++frames;
    }

    if (frames == 0)
        return false;

    std::vector<float> spectrum ((size_t) spectrumBins, silentDb);

    for (int k = 1; k < spectrumBins; ++k)
        spectrum[(size_t) k] = (float) (10.0 * std::log10 (std::max (1e-20, sums[(size_t) k] / frames)));

    auto smoothed = smoothFractionalOctave (spectrum, referenceSmoothingOctaves);
    auto profile = resampledSpectrum (smoothed, fileRate, sampleRate);

    // The sibilance analysis runs on its own analyser, so that the profile in force changes only
    // once everything about the new one is known.
    SibilanceAnalyzer analyzer;
    analyzer.prepare (fileRate, numSamples);
    float lowHz = 0.0f, highHz = 0.0f, peakHz = 0.0f;
    const auto foundSibilance = analyzer.analyze (samples, numSamples, lowHz, highHz, peakHz);
    auto stats = statsOf (analyzer, foundSibilance);

    profileSpectrumDb.swap (profile);
    hasProfile = true;
    referenceSibilance = std::move (analyzer);
    hasReferenceSibilance = foundSibilance;
    referenceSpectrumDb.swap (smoothed);
    referenceSampleRate = fileRate;
    referenceStats = std::move (stats);
    return true;
}
