/*
 * Checks the host-facing parameter set of LarimenProcessor against a fixed table, along with the
 * text and value mappings behind it. Each test builds a fresh processor and reads its parameters
 * either by index through parameterAt, in host order, or by ID through the apvts. The table gives
 * each index its range, step, default, unit label, automation flag and the text its default must
 * show. Other tests pin the value-to-text rules, the band frequency formatting and its ten-octave
 * normalised map, the normalised round trip of every default, and the parsing of typed text.
 */
#include "engine/LarimenProcessor.h"
#include "engine/ParameterLayout.h"

#include <gtest/gtest.h>

namespace
{
// One row of the expected layout. Start, end, interval and defaultValue are in plain units, and
// defaultText is what the parameter must display at its default.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float start, end, interval, defaultValue;
    const char* label;
    bool automatable;
    const char* defaultText;
};

// Every host-visible parameter, in host order.
const ExpectedParameter expectedLayout[] = {
    { "TARGET", "TARGET", -20, -3, 0.1f, -14, "", true, "-14.0" },
    { "RIDER", "RIDER", 0, 100, 0.1f, 80, "%", true, "80 %" },
    { "OUTPUT", "OUTPUT", -20, 20, 0.1f, 0, "", true, "0.0" },
    { "DeESSER", "DeESSER", 0, 100, 1, 0, "%", true, "OFF" },
    { "MATCH", "MATCH", 0, 100, 1, 0, "", false, "0" },
    { "DeNOISER", "DeNOISER", 0, 100, 0.1f, 0, "%", true, "OFF" },
    { "AUTO", "AUTO", 0, 1, 1, 0, "", false, "Off" },
    { "ON", "ON", 0, 1, 1, 1, "", true, "On" },
    { "VoiceProfile", "Voice Profile", 0, 4, 1, 0, "", false, "0" },
    { "EQ1Freq", "EQ1 Freq", 20, 20000, 0, 80, "", true, "80.0 Hz" },
    { "EQ1Gain", "EQ1 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ2Freq", "EQ2 Freq", 20, 20000, 0, 150, "", true, "150 Hz" },
    { "EQ2Gain", "EQ2 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ3Freq", "EQ3 Freq", 20, 20000, 0, 300, "", true, "300 Hz" },
    { "EQ3Gain", "EQ3 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ4Freq", "EQ4 Freq", 20, 20000, 0, 500, "", true, "500 Hz" },
    { "EQ4Gain", "EQ4 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ5Freq", "EQ5 Freq", 20, 20000, 0, 800, "", true, "800 Hz" },
    { "EQ5Gain", "EQ5 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ6Freq", "EQ6 Freq", 20, 20000, 0, 1200, "", true, "1.20 kHz" },
    { "EQ6Gain", "EQ6 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ7Freq", "EQ7 Freq", 20, 20000, 0, 2000, "", true, "2.00 kHz" },
    { "EQ7Gain", "EQ7 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ8Freq", "EQ8 Freq", 20, 20000, 0, 3500, "", true, "3.50 kHz" },
    { "EQ8Gain", "EQ8 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ9Freq", "EQ9 Freq", 20, 20000, 0, 6000, "", true, "6.00 kHz" },
    { "EQ9Gain", "EQ9 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
    { "EQ10Freq", "EQ10 Freq", 20, 20000, 0, 10000, "", true, "10.0 kHz" },
    { "EQ10Gain", "EQ10 Gain", -24, 24, 0.01f, 0, "", true, "0.00 dB" },
};

// Returns the index-th host parameter as a ranged parameter, so that its range and normalised
// conversions can be read.
juce::RangedAudioParameter& parameterAt (LarimenProcessor& processor, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}
} // namespace

TEST (ParameterLayout, HostSeesTheTwentyNineParametersInOrder)
{
    LarimenProcessor processor;
    const auto& parameters = processor.getParameters();
    // Twenty-nine parameters match the rows of expectedLayout; stopping here keeps the loop below
    // inside the table.
    ASSERT_EQ (parameters.size(), 29);

    for (int i = 0; i < 29; ++i)
    {
        const auto& e = expectedLayout[i];
        SCOPED_TRACE (e.id);
        auto& p = parameterAt (processor, i);
        const auto& range = p.getNormalisableRange();

        EXPECT_EQ (p.getParameterID(), e.id);
        EXPECT_EQ (p.getName (100), e.name);
        EXPECT_EQ (p.getLabel(), e.label);
        EXPECT_EQ (p.isAutomatable(), e.automatable);
        EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE (p.isMetaParameter());
        EXPECT_FALSE (p.isOrientationInverted());
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        // The step is compared only for float parameters; for any other kind the table's interval
        // goes unchecked.
        if (dynamic_cast<juce::AudioParameterFloat*> (&p) != nullptr)
            EXPECT_FLOAT_EQ (range.interval, e.interval);
        // The default is held normalised, so it is mapped back to plain units and compared within
        // a small tolerance.
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), e.defaultValue, 1e-3f);
        EXPECT_EQ (p.getCurrentValueAsText(), e.defaultText);
        EXPECT_EQ (p.getVersionHint(), 1);
    }
}

TEST (ParameterLayout, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The RIDER rows show that only 0 reads OFF and that other values round to a whole percent,
    // with halves going to the even neighbour: 0.5 gives 0 %, 2.5 gives 2 % and 3.5 gives 4 %.
    // DeESSER and DeNOISER show one decimal, yet 0 still reads OFF for DeESSER.
    const Case cases[] = {
        { "RIDER", 0.0f, "OFF" },         { "RIDER", 0.1f, "0 %" },        { "RIDER", 0.5f, "0 %" },
        { "RIDER", 0.6f, "1 %" },         { "RIDER", 2.5f, "2 %" },        { "RIDER", 3.5f, "4 %" },
        { "RIDER", 100.0f, "100 %" },     { "DeNOISER", 35.0f, "35.0 %" }, { "DeNOISER", 0.1f, "0.1 %" },
        { "DeESSER", 100.0f, "100.0 %" }, { "DeESSER", 0.0f, "OFF" },      { "MATCH", 50.0f, "50" },
        { "TARGET", -14.0f, "-14.0" },    { "OUTPUT", 0.0f, "0.0" },       { "EQ1Gain", -24.0f, "-24.00 dB" },
        { "EQ1Gain", 3.5f, "3.50 dB" },   { "VoiceProfile", 3.0f, "3" },
    };

    LarimenProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto* p = processor.apvts.getParameter (c.id);
        // Each value passes through the normalised form before getText, as a host would ask for
        // it.
        EXPECT_EQ (p->getText (p->convertTo0to1 (c.value), 0), c.text);
    }
}

TEST (ParameterLayout, BandFrequencyTextsAtTheBordersOfEachUnit)
{
    // The unit and the number of decimals follow the value before rounding. 99.96 Hz is under 100,
    // so it keeps one decimal and reads 100.0 Hz; 999.99994 Hz stays in hertz as 1000 Hz; 9999 Hz
    // is under 10 kHz, so it keeps two decimals as 10.00 kHz.
    const std::pair<float, const char*> cases[] = {
        { 20.0f, "20.0 Hz" },       { 99.96f, "100.0 Hz" },     { 100.0f, "100 Hz" },    { 523.7f, "523.7 Hz" },
        { 999.99994f, "1000 Hz" }, { 1000.0f, "1.00 kHz" },    { 9999.0f, "10.00 kHz" }, { 10000.0f, "10.0 kHz" },
        { 19999.0f, "20.0 kHz" },  { 20000.0f, "20 kHz" },
    };
    for (const auto& [hz, text] : cases)
        EXPECT_EQ (eq::formatFrequency (hz, 0), text) << hz;
}

TEST (ParameterLayout, EveryDefaultSurvivesTheHostsNormalisedRoundTrip)
{
    // A host keeps normalised values and asks for the text of one: every default must come back
    // exactly, so that the host shows what the plug-in itself shows.
    LarimenProcessor processor;
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        auto& p = parameterAt (processor, i);
        SCOPED_TRACE (p.getParameterID());
        const float defaultValue = p.convertFrom0to1 (p.getDefaultValue());
        // This is exact equality, not a tolerance: a default that drifted by one float step could
        // cross a unit border in the frequency texts.
        EXPECT_EQ (p.convertFrom0to1 (p.convertTo0to1 (defaultValue)), defaultValue);
        EXPECT_EQ (p.getText (p.getDefaultValue(), 0), p.getCurrentValueAsText());
    }
    // Index 27 is EQ10Freq. Its 10000 Hz default must not come back below 10000 Hz, since 9999 Hz
    // would show 10.00 kHz instead of 10.0 kHz.
    EXPECT_EQ (parameterAt (processor, 27).getText (parameterAt (processor, 27).getDefaultValue(), 0), "10.0 kHz");
}

TEST (ParameterLayout, BandFrequencyMapsSpanTenOctavesFrom20Hz)
{
    // The map is 20 Hz times two to the power of ten times the normalised value. So 0.5 gives 20 *
    // 32 = 640 Hz, and 1.0 gives 20 * 1024 = 20480 Hz, past the 20000 Hz end.
    EXPECT_FLOAT_EQ (eq::frequencyFrom0to1 (20, 20000, 0.5f), 640.0f);
    EXPECT_FLOAT_EQ (eq::frequencyFrom0to1 (20, 20000, 1.0f), 20480.0f);
    EXPECT_FLOAT_EQ (eq::frequencyTo0to1 (20, 20000, 20.0f), 0.0f);
    // 20000 Hz sits at log2(1000) / 10, about 0.99658, just short of the top.
    EXPECT_NEAR (eq::frequencyTo0to1 (20, 20000, 20000.0f), 0.99658f, 1e-5f);

    LarimenProcessor processor;
    auto* p = processor.apvts.getParameter ("EQ1Freq");
    EXPECT_FLOAT_EQ (p->convertFrom0to1 (1.0f), 20000.0f);
    // 0.998 maps to about 20200 Hz, so results above the end are held at 20000 Hz.
    EXPECT_FLOAT_EQ (p->convertFrom0to1 (0.998f), 20000.0f);

    // Each default is log2(f / 20) / 10: 80 Hz gives 0.2000, 150 Hz gives 0.2907 and 10000 Hz
    // gives 0.8966.
    const float normalisedDefaults[] = { 0.2000f, 0.2907f, 0.3907f, 0.4644f, 0.5322f,
                                         0.5907f, 0.6644f, 0.7451f, 0.8229f, 0.8966f };
    for (int band = 1; band <= 10; ++band)
        EXPECT_NEAR (processor.apvts.getParameter ("EQ" + juce::String (band) + "Freq")->getDefaultValue(),
                     normalisedDefaults[band - 1], 1e-4f);
}

TEST (ParameterLayout, TypedTextsReadBackAsValues)
{
    LarimenProcessor processor;
    auto typed = [&] (const char* id, const char* text)
    {
        auto* p = processor.apvts.getParameter (id);
        return p->convertFrom0to1 (p->getValueForText (text));
    };

    // A band frequency reads back the way it is shown, kilohertz included.
    EXPECT_NEAR (typed ("EQ6Freq", "1.20 kHz"), 1200.0f, 0.01f);
    EXPECT_NEAR (typed ("EQ6Freq", "2 kHz"), 2000.0f, 0.01f);
    EXPECT_NEAR (typed ("EQ6Freq", "2k"), 2000.0f, 0.01f);
    EXPECT_NEAR (typed ("EQ6Freq", "2000"), 2000.0f, 0.01f);
    EXPECT_NEAR (typed ("EQ6Freq", "150 Hz"), 150.0f, 0.01f);
    // A value below the range, 5 Hz, comes back as the 20 Hz start.
    EXPECT_NEAR (typed ("EQ6Freq", "5"), 20.0f, 0.01f);

    EXPECT_NEAR (typed ("EQ1Gain", "3.5 dB"), 3.5f, 1e-4f);
    // Typed gain is snapped to the 0.01 dB step, so 3.456 reads back as 3.46.
    EXPECT_NEAR (typed ("EQ1Gain", "3.456"), 3.46f, 1e-4f);
    EXPECT_FLOAT_EQ (typed ("RIDER", "OFF"), 0.0f);
    EXPECT_FLOAT_EQ (typed ("DeNOISER", "35 %"), 35.0f);
}
