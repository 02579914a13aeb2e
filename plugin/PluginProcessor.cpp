// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/PluginProcessor.h"

#include "core/DebugLog.h"
#include "core/EnvSwitches.h"
#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "presets/UserPresetIO.h"

#include <algorithm>
#include <cstring>

namespace zantor
{
namespace
{
// Entry i names the parameter whose value pointer lands in rawParams[i], so this order must follow
// the rp index constants that the push code uses.
constexpr const char* kRawParamIds[kNumRawParams] = {
    paramids::inputGain, paramids::circuit,    paramids::trueRail,     paramids::txModel,    paramids::txDrive,
    paramids::txEnable,  paramids::width,      paramids::oversampling, paramids::noise,      paramids::mains60,
    paramids::age,       paramids::mainEnable, paramids::outputGain,   paramids::meteringTap
};

// These three get their listeners registered before the loop over all parameters, which skips them
// so that no parameter is listened to twice.
bool isOneOfTheFirstListened (const juce::String& id)
{
    return id == paramids::txEnable || id == paramids::widthEnable || id == paramids::oversampling;
}

// On Linux the host calls in on its own thread while JUCE's message loop runs on another one;
// work that belongs to the message thread is serialised with it through the message manager lock.
struct MessageThreadSection
{
    // The lock is held for as long as the section lives, so the constructor and destructor run all
    // their work inside it.
    juce::MessageManagerLock lock;
};
} // namespace

ZantorProcessor::ZantorProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "ZANTOR_STATE", gui::buildParameterLayout())
{
    const MessageThreadSection section;

    // The fourteen value pointers; a missing ID leaves its pointer null.
    if (! getParameters().isEmpty())
    {
        for (int i = 0; i < kNumRawParams; ++i)
            rawParams[(size_t) i] = apvts.getRawParameterValue (kRawParamIds[i]);

        if (auto* mainEnable = apvts.getParameter (paramids::mainEnable))
            bypassProxy = std::make_unique<MainEnableBypassProxy> (*mainEnable);
    }

    latencyNotifier = std::make_unique<LatencyNotifier> (*this);
    // Every 33 ms the notifier compares latencySamples with the value it last reported and calls
    // setLatencySamples only on a change.
    latencyNotifier->startTimer (33);

    debugging::defaultLog().logStartup ("ZantorProcessor constructed (instance="
                                        + juce::String ((juce::int64) reinterpret_cast<std::intptr_t> (this)) + ")");

    apvts.addParameterListener (paramids::txEnable, this);
    apvts.addParameterListener (paramids::widthEnable, this);
    apvts.addParameterListener (paramids::oversampling, this);
    // The state tree listener is added alongside the parameter listeners. All of these are removed
    // again in the destructor.
    apvts.state.addListener (this);
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! isOneOfTheFirstListened (ranged->getParameterID()))
                apvts.addParameterListener (ranged->getParameterID(), this);

    // The user's default preset is loaded whenever the processor runs inside a plugin wrapper, or
    // when the environment variable is present. The preset must be a regular file in the user
    // presets directory.
    if (env::isPresent ("ZANTOR_FORCE_DEFAULT_PRESET") || wrapperType != wrapperType_Undefined)
    {
        const auto file = paths::getUserPresetsDirectory().getChildFile ("Default.zantorpreset");
        if (file.exists() && ! file.isDirectory())
        {
            const gui::ScopedPresetLoadingDeadline bracket;
            presets::loadPreset (file, apvts);
        }
    }

    // This comes after the preset load, so the previous values start from the loaded state rather
    // than from the layout's defaults.
    resetAllPreviousValuesToCurrent();

    // A fresh console identifier, the environment's switches, the client's configuration.
    console.configure ((int) wrapperType);

    consoleTimer = std::make_unique<ConsoleTimer> (*this);
    // The console control tick runs every 66 ms on the timer and is told whether the processor is
    // rendering offline.
    consoleTimer->startTimer (66);

    // Registration with the broadcast hub comes last, once the console and both timers are
    // running.
    broadcastHub->registerProcessor (this);
}

ZantorProcessor::~ZantorProcessor()
{
    const MessageThreadSection section;

    // The console timer is destroyed before the console shuts down, so no control tick can reach a
    // console that has already shut down. Listener removal covers every ranged parameter,
    // including the three registered first.
    consoleTimer.reset();
    console.shutdown();
    broadcastHub->unregisterProcessor (this);
    latencyNotifier.reset();

    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            apvts.removeParameterListener (ranged->getParameterID(), this);
    apvts.state.removeListener (this);
}

void ZantorProcessor::ConsoleTimer::timerCallback() { owner->console.controlTick (owner->isNonRealtime()); }

void ZantorProcessor::LatencyNotifier::timerCallback()
{
    // latencySamples is an atomic read here on the timer, so the host is told of a change from the
    // timer callback rather than from wherever the value is stored.
    const auto latency = owner->latencySamples.load();
    if (latency != lastReportedLatency)
    {
        owner->setLatencySamples (latency);
        lastReportedLatency = latency;
    }
}

const juce::String ZantorProcessor::getName() const { return "Zantor Vavozuz"; }
bool ZantorProcessor::supportsDoublePrecisionProcessing() const { return true; }
double ZantorProcessor::getTailLengthSeconds() const { return 0.0; }
bool ZantorProcessor::acceptsMidi() const { return false; }
bool ZantorProcessor::producesMidi() const { return false; }
bool ZantorProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorParameter* ZantorProcessor::getBypassParameter() const { return bypassProxy.get(); }
bool ZantorProcessor::hasEditor() const { return true; }

bool ZantorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in =
        layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses.getReference (0);
    const auto out =
        layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses.getReference (0);
    // A missing or disabled bus, or one with no channels, is refused on either side.
    if (in.isDisabled() || in.size() < 1 || out.isDisabled() || out.size() < 1)
        return false;
    // Input and output must match, and only mono or stereo is accepted.
    if (in != out)
        return false;
    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

// Programs, state and the processor's listeners: plugin/ProcessorState.cpp.
} // namespace zantor

// The processor is created with new and returned through the plugin factory function that the
// wrapper calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new zantor::ZantorProcessor(); }
