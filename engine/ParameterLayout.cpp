/*
 * Builds the host-visible parameter layout, with value-to-text and text-to-value conversions for
 * the controls that need them. There are nine global controls and then twenty band parameters, a
 * frequency and a gain for each of ten bands. Frequencies sit on a logarithmic map and read and
 * write "Hz" or "kHz" texts. Gains sit on a linear range in dB. Every id is wrapped by idOf with
 * the same version number.
 */
#include "engine/ParameterLayout.h"

#include "engine/LarimenProcessor.h"
#include "engine/ParameterIds.h"

#include <cmath>

namespace
{
// The version given to every parameter id through idOf.
constexpr int parameterVersion = 1;

juce::ParameterID idOf (const juce::String& id) { return { id, parameterVersion }; }

juce::NormalisableRange<float> linearRange (float start, float end, float interval)
{
    return { start, end, interval };
}
} // namespace

juce::String riderValueToText (float value, int)
{
    // Exactly zero shows as OFF. Any other value is rounded to a whole percent, so 79.6 shows as
    // "80 %".
    if (value == 0.0f)
        return "OFF";
    return juce::String (juce::roundToInt (value)) + " %";
}

juce::String percentValueToText (float value, int)
{
    if (value == 0.0f)
        return "OFF";
    // One decimal place, so 12.34 shows as "12.3 %".
    return juce::String ((double) value, 1) + " %";
}

namespace eq
{
// In double precision, so that every default comes back exactly from its normalised value (in
// single precision 10000 Hz returned as 9999.99 Hz, which shows as "10.00 kHz").
float frequencyFrom0to1 (float, float, float normalised)
{
    // Ten octaves above 20 Hz, so a normalised 0.5 maps to 20 * 2^5 = 640 Hz.
    return (float) (20.0 * std::pow (2.0, 10.0 * (double) normalised));
}

float frequencyTo0to1 (float, float, float frequencyHz)
{
    // The inverse of frequencyFrom0to1: log2(f / 20) / 10, so 640 Hz gives log2(32) / 10 = 0.5.
    return (float) ((std::log ((double) frequencyHz / 20.0) / std::log (2.0)) / 10.0);
}

juce::String formatFrequency (float f, int)
{
    // Precision drops as the frequency grows: 85.25 shows as "85.3 Hz", 450 as "450 Hz", 1234 as
    // "1.23 kHz" and 12345 as "12.3 kHz".
    if (f < 100.0f)
        return juce::String ((double) f, 1) + " Hz";
    if (f < 1000.0f)
        return juce::String ((double) f, 0) + " Hz";

    const float k = f / 1000.0f;
    if (f < 10000.0f)
        return juce::String ((double) k, 2) + " kHz";
    if (f < 20000.0f)
        return juce::String ((double) k, 1) + " kHz";
    return "20 kHz";
}

float frequencyFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    // getFloatValue reads only the leading number, so "1.20 kHz" gives 1.2 before the unit scales
    // it.
    const float number = trimmed.getFloatValue();

    // What follows the leading number decides the unit: a "k" prefix means kilohertz.
    const auto unit = trimmed.trimCharactersAtStart ("+-0123456789.eE").trim().toLowerCase();
    if (unit.startsWithChar ('k'))
        return number * 1000.0f;
    return number;
}

juce::String gainToText (float gainDb, int)
{
    return juce::String ((double) gainDb, 2) + " dB";
}

float gainFromText (const juce::String& text)
{
    // Reads the leading number and ignores the trailing unit, so "-3.50 dB" gives -3.5.
    return text.getFloatValue();
}

std::unique_ptr<juce::AudioParameterFloat> makePrmFreq (const juce::String& id, const juce::String& name,
                                                        float defaultHz)
{
    // The map functions ignore the range ends passed to them and supply the whole mapping
    // themselves; no interval is set, so values are not snapped to a grid.
    juce::NormalisableRange<float> range { 20.0f, 20000.0f, frequencyFrom0to1, frequencyTo0to1 };
    return std::make_unique<juce::AudioParameterFloat> (
        idOf (id), name, range, defaultHz,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction (formatFrequency)
            .withValueFromStringFunction (frequencyFromText));
}

std::unique_ptr<juce::AudioParameterFloat> makePrmDb (const juce::String& id, const juce::String& name)
{
    // From -24 to +24 dB in steps of 0.01 dB, with a default of 0 dB so that each band starts
    // flat.
    return std::make_unique<juce::AudioParameterFloat> (idOf (id), name, linearRange (-24.0f, 24.0f, 0.01f), 0.0f,
                                                        juce::AudioParameterFloatAttributes()
                                                            .withStringFromValueFunction (gainToText)
                                                            .withValueFromStringFunction (gainFromText));
}
} // namespace eq

juce::AudioProcessorValueTreeState::ParameterLayout LarimenProcessor::createParameters()
{
    using Float = juce::AudioParameterFloat;
    using FloatAttributes = juce::AudioParameterFloatAttributes;

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    parameters.push_back (std::make_unique<Float> (idOf (paramIds::target), paramIds::target,
                                                   linearRange (-20.0f, -3.0f, 0.1f), -14.0f));
    parameters.push_back (std::make_unique<Float> (
        idOf (paramIds::rider), paramIds::rider, linearRange (0.0f, 100.0f, 0.1f), 80.0f,
        FloatAttributes().withLabel ("%").withStringFromValueFunction (riderValueToText)));
    parameters.push_back (std::make_unique<Float> (idOf (paramIds::output), paramIds::output,
                                                   linearRange (-20.0f, 20.0f, 0.1f), 0.0f));
    parameters.push_back (std::make_unique<Float> (
        idOf (paramIds::deEsser), paramIds::deEsser, linearRange (0.0f, 100.0f, 1.0f), 0.0f,
        FloatAttributes().withLabel ("%").withStringFromValueFunction (percentValueToText)));
    // The match depth is kept out of host automation.
    parameters.push_back (std::make_unique<Float> (idOf (paramIds::match), paramIds::match,
                                                   linearRange (0.0f, 100.0f, 1.0f), 0.0f,
                                                   FloatAttributes().withAutomatable (false)));
    parameters.push_back (std::make_unique<Float> (
        idOf (paramIds::deNoiser), paramIds::deNoiser, linearRange (0.0f, 100.0f, 0.1f), 0.0f,
        FloatAttributes().withLabel ("%").withStringFromValueFunction (percentValueToText)));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (
        idOf (paramIds::autoSet), paramIds::autoSet, false, juce::AudioParameterBoolAttributes().withAutomatable (false)));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (idOf (paramIds::on), paramIds::on, true));
    // An integer from 0 to 4, not automatable, and starting at 0.
    parameters.push_back (std::make_unique<juce::AudioParameterInt> (
        idOf (paramIds::voiceProfile), "Voice Profile", 0, 4, 0, juce::AudioParameterIntAttributes().withAutomatable (false)));

    for (int band = 1; band <= paramIds::numBands; ++band)
    {
        const auto number = juce::String (band);
        // Band numbers run from 1, so band 1 takes defaultBandFrequencies[0] as its default.
        parameters.push_back (eq::makePrmFreq (paramIds::bandFreq (band), "EQ" + number + " Freq",
                                               defaultBandFrequencies[(size_t) band - 1]));
        parameters.push_back (eq::makePrmDb (paramIds::bandGain (band), "EQ" + number + " Gain"));
    }

    // The layout is built from the vector's range of unique pointers and owns each parameter from
    // then on.
    return { parameters.begin(), parameters.end() };
}
