// The learn flow: the one state machine that owns every learn pass. It runs on the message thread
// (followEngine, from a 50 ms timer, with or without an editor). The audio thread and the pool
// only report what they did, each report naming its pass (the engine's state with the pass it
// belongs to, the learn job's result, a redesign), and whatever names a pass or a measurement that
// is no longer current is dropped. Nothing a pass finds is in force before the flow installs it:
// the result from before a pass stays in force, untouched, until the pass has been applied or has
// ended, so a pass that ends without a result leaves every band as it was.
//
// The current pass, by stage (N is its number):
//
//   none       "AUTO" on                                 -> asked      band gains cleared; start N asked
//   asked      the audio thread measures N               -> measuring
//   measuring  the engine computes N (its job is posted) -> computing
//   computing  N's result reported                       -> none       applied: installed, settings written, "AUTO" off
//   computing  N's job found nothing                     -> none       failed
//   any        "AUTO" off                                -> none       cancelled
//   asked,     "ON" or the profile changed while the
//   measuring  engine measures                           -> none       cancelled, "AUTO" off
//   any        the engine no longer holds a pass N that
//              it took (a preparation dropped it)        -> none       dropped
//   any        a state was loaded                        -> none       recalled: it stands as loaded
//
// A pass that is cancelled, fails or is dropped puts the band gains back from the table in force
// and switches "AUTO" off; one that is recalled leaves every parameter as the state set it.
// A job's report about a pass that is not current only takes the engine out of its computing state.
// A reference file that the pool has loaded is selected through "VoiceProfile", from here.
//
// A state loaded on another thread may arrive at any moment of a tick. A tick begins only while
// no load is under way; a load that begins during it overtakes it:
//
//   own        a state load begins                       -> overtaken  the flow writes nothing more
//   overtaken  the tick ends                             -> own        what the flow wrote is put
//                                                                      back to the recalled values
//
// and the next tick ends the pass as recalled. Whichever ends last, the load or the tick it
// overtook, takes the band table from the recalled parameters and lets the state land. While a
// pass is applied, and while a state loads, the settings that will stand are in flight: a state
// taken meanwhile holds them whole. Otherwise a state taken holds the parameters with the band
// table in force at the depth in force, never band gains that the flow has yet to write (cleared
// while a pass runs, or behind "MATCH").
//
// With no pass under way and a design in force: a move of "MATCH" rescales the band gains, and a
// design made for another profile than the one loaded is made anew from the held measurement, on
// the pool; its report is stored and written into the band parameters unless a pass has begun or
// the measurement or profile has changed since. Bands recalled with a state stand for the
// recalled profile until another profile is chosen or a pass is applied.

#include "engine/LarimenProcessor.h"

#include "engine/ParameterIds.h"
#include "engine/ParameterTree.h"
#include "engine/ParameterWrites.h"
#include "engine/PoolJob.h"

namespace
{
constexpr int referenceProfile = 4; // "LOAD"

// The processor whose band parameters this thread is writing from the band table: its own writes
// do not flow back into the table, which it takes from the parameters once they are all set.
thread_local const LarimenProcessor* writingBandsOf = nullptr;
} // namespace

bool LarimenProcessor::isWritingItsOwnBands() const noexcept
{
    return writingBandsOf == this;
}

void LarimenProcessor::followEngine()
{
    {
        // A load under way on another thread changes many parameters: the next tick handles it.
        const juce::ScopedLock settings (settingsLock);
        if (loadsUnderWay > 0)
            return;
        loadsAtTickStart = loadsBegun.load();
        tickUnderWay = true;
    }
    writtenInTick.clearQuick();

    followTick();

    if (tickWrites() == TickWrites::overtaken)
        standRecalledState();
    const juce::ScopedLock settings (settingsLock);
    tickUnderWay = false;
    if (loadsUnderWay > 0)
        return; // the load lands itself
    if (tickWrites() == TickWrites::overtaken)
        takeRecalledBands();
    landSettings();
}

LarimenProcessor::TickWrites LarimenProcessor::tickWrites() const noexcept
{
    return loadsBegun.load() == loadsAtTickStart ? TickWrites::own : TickWrites::overtaken;
}

// A state loaded during the tick stands: every parameter the flow wrote in it gets the recalled
// value again, in case the flow's write landed after the load's. Until the bands are taken from
// the parameters, as the tick lands the state, the recalled state is in flight.
void LarimenProcessor::standRecalledState()
{
    for (int loads = -1; loads != loadsBegun.load();)
    {
        loads = loadsBegun.load();
        StateValues recalled;
        {
            const juce::ScopedLock settings (settingsLock);
            if (settingsInFlight.has_value())
                recalled = settingsInFlight->values;
        }
        const juce::ScopedValueSetter<const LarimenProcessor*> mute (writingBandsOf, this);
        for (auto* parameter : writtenInTick)
            if (const auto index = (size_t) parameter->getParameterIndex(); index < recalled.size())
                setParameterAsGesture (parameter, recalled[index]);
    }
}

void LarimenProcessor::followTick()
{
    bool autoOn = parameterValues.autoSet.get() >= 0.5f;
    const bool on = parameterValues.on.get() >= 0.5f;
    const int profile = juce::jlimit (0, 4, (int) parameterValues.voiceProfile.get());
    // A tick that meets a load only handles the load.
    if (tickWrites() == TickWrites::overtaken)
        return;
    const int loads = loadsAtTickStart;

    if (const int prepared = preparations.load(); prepared != preparationsSeen)
    {
        // A preparation took queued redesigns off the pool.
        preparationsSeen = prepared;
        redesignAsked = redesignMeasurement = -1;
    }

    if (loads != loadsSeen)
    {
        loadsSeen = loads;
        if (passStage != PassStage::none)
            endPass (PassEnd::recalled);
        // The recalled bands stand for the recalled profile, until another one is chosen.
        recalledBandsStand = true;
        autoSeen = false;
        onSeen = on;
        profileSeen = profile;
        depthSeen = parameterValues.match.get() / 100.0f;
        return;
    }

    // A reference file loaded on the pool becomes the voice profile, through its parameter, so
    // that the host and the editor see it; a pass that measures then ends as for any new profile
    // (on the next tick, which reads the parameter).
    if (const int references = referencesLoaded.load(); references != referencesSeen && tickWrites() == TickWrites::own)
    {
        referencesSeen = references;
        writeParameter (paramIds::voiceProfile, (float) referenceProfile);
    }

    // "AUTO" off first: a result that arrived after it is not applied.
    if (! autoOn && autoSeen)
    {
        autoSeen = false;
        if (passStage != PassStage::none)
            endPass (PassEnd::cancelled);
    }

    // The sound switched, or another profile was chosen, while a pass measures: the pass would
    // hear the wrong signal, or measure for a profile no longer chosen. (A profile chosen before
    // the pass and loaded on the pool while it measures is the one the pass is designed for.)
    if (on != onSeen || profile != profileSeen)
    {
        if (profile != profileSeen)
            recalledBandsStand = false;
        onSeen = on;
        profileSeen = profile;
        if (passStage != PassStage::none && matchEq.learnState.load() == LearnState::learning)
        {
            endPass (PassEnd::cancelled);
            autoOn = false;
        }
    }

    // A pass that ends here has switched "AUTO" off itself.
    if (followPass())
        autoOn = false;

    if (autoOn && ! autoSeen && tickWrites() == TickWrites::own)
    {
        autoSeen = true;
        if (passStage == PassStage::none)
            startPass();
    }

    if (tickWrites() == TickWrites::overtaken)
        return;
    takeDesignReport();
    if (passStage == PassStage::none && matchEq.learnState.load() == LearnState::learned)
    {
        rescaleBandGains();
        requestRedesign();
    }
}

// What the audio thread and the pool report about the current pass, and about any other. Returns
// whether the current pass ended.
bool LarimenProcessor::followPass()
{
    // The pass number is stored after the state says learning: a number seen here belongs to the
    // state read after it, or to a later one.
    const int enginePass = matchEq.passInEngine.load();
    const int engineState = matchEq.learnState.load();
    const bool engineHasPass = enginePass == passNumber
                            && (engineState == LearnState::learning || engineState == LearnState::computing);

    if (passStage == PassStage::asked && engineHasPass)
        passStage = PassStage::measuring;
    if (passStage == PassStage::measuring && engineHasPass && engineState == LearnState::computing)
        passStage = PassStage::computing;

    // Taken by the audio thread, and no longer held: only a preparation drops a pass in the engine.
    const bool taken = passStage == PassStage::measuring || passStage == PassStage::computing
                    || (passStage == PassStage::asked && enginePass == passNumber);
    bool ended = false;
    if (passStage != PassStage::none && taken && ! engineHasPass)
    {
        endPass (PassEnd::dropped);
        ended = true;
    }

    LearnReport arrived;
    if (! takeReport (arrived))
        return ended;

    if (passStage != PassStage::computing || arrived.pass != passNumber)
    {
        leaveStaleComputing (arrived.pass);
        return ended;
    }

    if (arrived.result != nullptr && applyResult (*arrived.result))
    {
        recalledBandsStand = false;
        passStage = PassStage::none;
        passWanted = 0;
        return true;
    }

    // Nothing to learn from, or dropped by a preparation while the report waited (or a state
    // loaded meanwhile, which ends the pass on the next tick and writes nothing now).
    const bool failed = leaveStaleComputing (arrived.pass);
    endPass (failed ? PassEnd::failed : PassEnd::dropped);
    return true;
}

void LarimenProcessor::startPass()
{
    passStage = PassStage::asked;
    passWanted = ++passNumber;
    // Cleared while the pass runs; the table in force keeps the design from before it.
    writeBandGains ({});
    requestLearnPass (passNumber);
}

void LarimenProcessor::endPass (PassEnd how)
{
    const auto stage = std::exchange (passStage, PassStage::none);
    passWanted = 0;
    // The engine stops measuring. A job of a computing pass gives up, and its report, about a pass
    // no longer current, takes the engine out of computing.
    if (stage == PassStage::asked || stage == PassStage::measuring)
        matchEq.learnCommand = LearnCommand::make (LearnCommand::cancel, passNumber);
    autoSeen = false;

    if (how == PassEnd::recalled)
        return;
    writeParameter (paramIds::autoSet, 0.0f);
    writeBandGains (matchEq.getBands(), parameterValues.match.get() / 100.0f);
    depthSeen = parameterValues.match.get() / 100.0f;
}

// Puts the result in force, unless a preparation has dropped its pass meanwhile: the engine's
// learned state with its bands, its measurement, the de-noiser's thresholds and the de-esser's band.
bool LarimenProcessor::installResult (const LearnResult& result)
{
    const juce::ScopedLock engineState (engineStateLock);
    if (matchEq.passInEngine.load() != passNumber || matchEq.learnState.load() != LearnState::computing)
        return false;

    // The audio thread publishes the learned thresholds as it sees the pass end.
    if (result.noiseLearned)
        denoiser.keepLearnedProfile (result.noiseProfile);
    suggestedDenoiserAmount = result.suggestedDenoiserAmount;
    if (result.hasDeEssBand)
    {
        learnedDeEssCrossoverHz = result.deEssCrossoverHz;
        learnedDeEssPeakHz = result.deEssPeakHz;
    }
    hasLearnedDeEssBand = result.hasDeEssBand;
    deEssBandProfile = -1;
    matchEq.learnedDeEssAmount = result.deEssAmount;
    matchEq.learnedLevelDb = result.levelDb;
    matchEq.installMeasurement (result.voiceSpectrumDb, result.deEssCompensationDb, result.frames);

    {
        const juce::SpinLock::ScopedLockType lock (matchEq.bandLock);
        matchEq.bands = result.bands;
        matchEq.designedGeneration = result.profileGeneration;
    }
    matchEq.bandsChanged = true;
    matchEq.newEqReady = true;
    matchEq.learnState = LearnState::learned;
    return true;
}

namespace
{
// The settings a pass applies besides its bands, in the order they are written: set (id, value).
template <typename Set>
void forEachAppliedSetting (const LarimenProcessor::LearnResult& result, Set&& set)
{
    constexpr float appliedMatch = 100.0f, appliedRider = 50.0f;
    constexpr float targetBelowLevelDb = 2.0f, lowestTargetDb = -20.0f, highestTargetDb = -3.0f;

    set (paramIds::autoSet, 0.0f);
    set (paramIds::deEsser, result.deEssAmount);
    if (result.suggestedDenoiserAmount >= 0.0f)
        set (paramIds::deNoiser, result.suggestedDenoiserAmount);
    set (paramIds::match, appliedMatch);
    set (paramIds::rider, appliedRider);
    set (paramIds::target, juce::jlimit (lowestTargetDb, highestTargetDb, result.levelDb - targetBelowLevelDb));
}
} // namespace

// The result put in force and its settings written into their parameters, the bands at the full
// depth just set. From the moment the result is in force until the last write, the settings that
// will stand are in flight. Returns false, having changed nothing, when a preparation has dropped
// the pass or a state has been loaded meanwhile.
bool LarimenProcessor::applyResult (const LearnResult& result)
{
    auto settings = settingsAfterApplying (result);
    {
        const juce::ScopedLock inFlight (settingsLock);
        if (tickWrites() == TickWrites::overtaken || ! installResult (result))
            return false;
        settingsInFlight = std::move (settings);
        ++settingsMoves;
    }

    autoSeen = false;
    forEachAppliedSetting (result, [this] (const juce::String& id, float value) { writeParameter (id, value); });
    writeBandParametersFromTable();

    // A state loaded meanwhile is in flight now: it lands once it stands.
    const juce::ScopedLock inFlight (settingsLock);
    if (tickWrites() == TickWrites::own)
        landSettings();
    return true;
}

// The state the parameters will hold once the result's settings are written.
LarimenProcessor::Settings LarimenProcessor::settingsAfterApplying (const LearnResult& result)
{
    auto settings = heldValues();
    auto set = [&] (int index, float value)
    {
        if (index >= 0)
            settings[(size_t) index] = parameterTree::asHeld (*parameterAt (index), value);
    };
    forEachAppliedSetting (result, [&] (const juce::String& id, float value) { set (indexOf (id), value); });
    for (size_t b = 0; b < bandIndices.size(); ++b)
    {
        set (bandIndices[b].frequency, result.bands.freqHz[b]);
        set (bandIndices[b].gain, result.bands.gainDb[b]);
    }
    return settingsWith (std::move (settings));
}

// The engine, computing a pass whose job has reported, returns to where it was before the pass.
// Returns whether it was computing that pass.
bool LarimenProcessor::leaveStaleComputing (int pass)
{
    const juce::ScopedLock engineState (engineStateLock);
    if (matchEq.passInEngine.load() != pass || matchEq.learnState.load() != LearnState::computing)
        return false;

    // A pass asked for meanwhile found the capture in use by the job, which is done with it now.
    if (LearnCommand::commandOf (matchEq.learnCommand.load()) == LearnCommand::start)
    {
        const juce::ScopedLock captureMemory (captureMemoryLock);
        denoiser.makeCaptureResident();
    }
    returnToStateBeforePass();
    return true;
}

void LarimenProcessor::requestLearnPass (int pass)
{
    {
        const juce::ScopedLock captureMemory (captureMemoryLock);

        // The audio thread records only while learning and the learn job reads the capture only
        // while computing; in any other state the capture is free. The flag is raised before the
        // state is read, and the audio thread reads the flag after it has entered learning, so a
        // pass begun meanwhile either is seen here or waits for the flag to fall.
        touchingCapture = true;
        const int state = matchEq.learnState.load();
        if (state == LearnState::idle || state == LearnState::learned)
            denoiser.makeCaptureResident();
        touchingCapture = false;
    }

    matchEq.learnCommand = LearnCommand::make (LearnCommand::start, pass);
}

//==============================================================================
void LarimenProcessor::reportLearnResult (int pass, std::unique_ptr<LearnResult> result)
{
    const juce::ScopedLock lock (reportLock);
    report.pass = pass;
    report.result = std::move (result);
    reportWaiting = true;
}

bool LarimenProcessor::takeReport (LearnReport& taken)
{
    const juce::ScopedLock lock (reportLock);
    if (! std::exchange (reportWaiting, false))
        return false;
    taken = std::move (report);
    return true;
}

//==============================================================================
// The design in force made anew for the profile loaded since, from the measurement held.
void LarimenProcessor::requestRedesign()
{
    const auto measurement = matchEq.heldMeasurementId();
    const int generation = matchEq.profileGeneration.load();
    if (recalledBandsStand || matchEq.designedGeneration.load() == generation || measurement == 0
        || (redesignAsked == generation && redesignMeasurement == measurement))
        return;

    redesignAsked = generation;
    redesignMeasurement = measurement;
    postJob ([this]
             {
                 // The profile is loaded on this thread, so it stays the one the job designs for.
                 const int designedFor = matchEq.profileGeneration.load();
                 const auto held = matchEq.heldMeasurement();
                 DesignReport made { held.id, designedFor, {} };
                 if (held.frames > 0)
                     made.bands = matchEq.fitBands (held.voiceSpectrumDb, held.deEssCompensationDb);
                 const juce::ScopedLock lock (reportLock);
                 designReport = std::move (made);
                 designReportWaiting = true;
             });
}

void LarimenProcessor::takeDesignReport()
{
    DesignReport made;
    {
        const juce::ScopedLock lock (reportLock);
        if (! std::exchange (designReportWaiting, false))
            return;
        made = std::move (designReport);
    }

    // A pass under way, a state recalled, another profile since, or another measurement: not the
    // design wanted now.
    if (! made.bands.has_value() || passStage != PassStage::none || recalledBandsStand
        || made.profileGeneration != matchEq.profileGeneration.load())
        return;
    if (matchEq.storeDesign (*made.bands, made.measurement, made.profileGeneration))
        writeBandParametersFromTable();
}

// The band parameters show the learned gains at the "MATCH" depth.
void LarimenProcessor::rescaleBandGains()
{
    const float depth = parameterValues.match.get() / 100.0f;
    if (std::abs (depth - depthSeen) <= depthTolerance)
        return;
    writeBandGains (matchEq.getBands(), depth);
    depthSeen = depth;
}

//==============================================================================
void LarimenProcessor::writeBandParametersFromTable()
{
    const auto bands = matchEq.getBands();
    const float depth = parameterValues.match.get() / 100.0f;
    writeBandGains (bands, depth);
    {
        const juce::ScopedValueSetter<const LarimenProcessor*> mute (writingBandsOf, this);
        for (int band = 1; band <= paramIds::numBands; ++band)
            writeParameter (paramIds::bandFreq (band), bands.freqHz[band - 1]);
    }
    depthSeen = depth;

    // At depth 0 every gain parameter reads 0 dB, which says nothing of the design: the table keeps
    // it. After a state loaded meanwhile, the table is the recalled one.
    if (depth > 0.0f && tickWrites() == TickWrites::own)
        takeBandTableFromParameters();
}

void LarimenProcessor::writeBandGains (const std::array<float, 10>& gainsDb)
{
    const juce::ScopedValueSetter<const LarimenProcessor*> mute (writingBandsOf, this);
    for (int band = 1; band <= paramIds::numBands; ++band)
        writeParameter (paramIds::bandGain (band), gainsDb[(size_t) band - 1]);
}

void LarimenProcessor::writeBandGains (const EqBandTable& bands, float depth)
{
    std::array<float, 10> gains;
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = depth * bands.gainDb[i];
    writeBandGains (gains);
}

void LarimenProcessor::writeParameter (const juce::String& id, float value)
{
    // A state loaded during the tick stands: nothing is written over it.
    if (tickWrites() == TickWrites::overtaken)
        return;
    auto* parameter = apvts.getParameter (id);
    if (parameter == nullptr)
        return;
    // Counted before the write, which a load may meet.
    writtenInTick.addIfNotAlreadyThere (parameter);
    setParameterAsGesture (parameter, value);
}
