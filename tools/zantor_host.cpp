// SPDX-License-Identifier: GPL-3.0-or-later
// zantor-host: a small command-line VST3 host for the plug-in.
//
//   zantor-host [options] info            name, vendor, version, buses, latency, parameters, programs
//   zantor-host [options] process         run audio through the plug-in and write a WAV file
//   zantor-host [options] window          open the window (needs X) and save PNGs of it
//
// Options:
//   --plugin PATH        the .vst3 bundle (default: the one this build made)
//   --in FILE.wav        input audio (default: a generated sine)
//   --sine HZ:DBFS       generated sine (default 1000:-12)
//   --seconds S          length of the generated signal (default 3)
//   --rate HZ            sample rate for generated signals (default 48000)
//   --block N            block size (default 512)
//   --max-block N        the largest block announced to the plug-in when preparing (default: the
//                        block size; at least the block size); blocks sent stay at --block
//   --channels 1|2       mono or stereo (default 2)
//   --double             64-bit processing
//   --realtime           process: no block before its time, as a playing host runs them (the
//                        plug-in's timers tick as often per second of audio as in a session)
//   --set ID=V[@SEC]     set a parameter (normalised 0..1) at a time (default 0 s); repeatable
//   --out FILE.wav       where to write the processed audio (default zantor-out.wav)
//   --state-in FILE      restore this state chunk before preparing and processing
//   --state-out FILE     save the state chunk after processing
//   --png PREFIX         window: PNGs PREFIX-<skin>-default.png and PREFIX-<skin>-2000.png
//   --click X,Y          window: click at this canvas point of the first skin before its
//                        captures; the skin switch is then not tried (what the click opened
//                        may cover it)
//   --drag ID,PIXELS     window: drag the first skin's element ID by PIXELS (negative is up) and
//                        print every parameter as the host reads it before and after
//   --preset-menu        window: open the preset menu twice through its "PRESETS" button, print
//                        how long each opening took to show and to hold still and the peak
//                        memory, save PREFIX-menu.png of the first, close it and end (no skin
//                        switch)

#include "HostSession.h"
#include "HostWindow.h"
#include "HeadlessDisplay.h"

#include <iostream>

namespace
{
using zantor::host::HostSession;

struct Options
{
    juce::String command = "process";
    juce::File plugin = HostSession::defaultBundle();
    juce::File in, out = juce::File::getCurrentWorkingDirectory().getChildFile ("zantor-out.wav");
    juce::File stateIn, stateOut;
    double hz = 1000.0, dbfs = -12.0, seconds = 3.0, rate = 48000.0;
    int block = 512, maxBlock = 0, channels = 2;
    bool doublePrecision = false;
    bool realtime = false;
    std::vector<zantor::host::ParameterChange> changes;
    juce::String pngPrefix { "zantor-window" };
    bool click = false;
    juce::Point<float> clickAt;
    juce::String dragElement;
    int dragPixels = 0;
    bool presetMenu = false;
};

int usage (const juce::String& why)
{
    std::cerr << "zantor-host: " << why << "\n"
              << "usage: zantor-host [--plugin PATH] [--in F.wav | --sine HZ:DBFS --seconds S --rate HZ]\n"
              << "                   [--block N] [--max-block N] [--channels 1|2] [--double] [--realtime]\n"
              << "                   [--set ID=V[@SEC]]...\n"
              << "                   [--out F.wav] [--state-in F] [--state-out F] [--png PREFIX] [--click X,Y]\n"
              << "                   [--drag ELEMENT-ID,PIXELS] [--preset-menu]\n"
              << "                   info|process|window\n";
    return 2;
}

bool parse (int argc, char** argv, Options& o, juce::String& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
            {
                error = "missing value after " + a;
                return {};
            }
            return juce::String (argv[++i]);
        };
        if (a == "info" || a == "process" || a == "window")
            o.command = a;
        else if (a == "--png")
            o.pngPrefix = next();
        else if (a == "--click")
        {
            const auto v = next();
            o.click = true;
            o.clickAt = { v.upToFirstOccurrenceOf (",", false, false).getFloatValue(),
                          v.fromFirstOccurrenceOf (",", false, false).getFloatValue() };
        }
        else if (a == "--drag")
        {
            const auto v = next();
            o.dragElement = v.upToLastOccurrenceOf (",", false, false);
            o.dragPixels = v.fromLastOccurrenceOf (",", false, false).getIntValue();
        }
        else if (a == "--preset-menu")
            o.presetMenu = true;
        else if (a == "--plugin")
            o.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--in")
            o.in = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--out")
            o.out = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--state-in")
            o.stateIn = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--state-out")
            o.stateOut = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--sine")
        {
            auto v = next();
            o.hz = v.upToFirstOccurrenceOf (":", false, false).getDoubleValue();
            o.dbfs = v.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        }
        else if (a == "--seconds")
            o.seconds = next().getDoubleValue();
        else if (a == "--rate")
            o.rate = next().getDoubleValue();
        else if (a == "--block")
            o.block = next().getIntValue();
        else if (a == "--max-block")
            o.maxBlock = next().getIntValue();
        else if (a == "--channels")
            o.channels = next().getIntValue();
        else if (a == "--double")
            o.doublePrecision = true;
        else if (a == "--realtime")
            o.realtime = true;
        else if (a == "--set")
        {
            const auto v = next();
            zantor::host::ParameterChange c;
            c.id = v.upToFirstOccurrenceOf ("=", false, false);
            auto rest = v.fromFirstOccurrenceOf ("=", false, false);
            c.normalised = rest.upToFirstOccurrenceOf ("@", false, false).getFloatValue();
            c.atSeconds = rest.contains ("@") ? rest.fromFirstOccurrenceOf ("@", false, false).getDoubleValue() : 0.0;
            o.changes.push_back (c);
        }
        else
        {
            error = "unknown argument " + a;
            return false;
        }
        if (error.isNotEmpty())
            return false;
    }
    if (o.block < 1 || (o.maxBlock != 0 && o.maxBlock < o.block) || (o.channels != 1 && o.channels != 2)
        || o.rate < 1000.0 || o.seconds <= 0.0)
    {
        error = "block, max block, channels, rate or seconds out of range";
        return false;
    }
    return true;
}

void printInfo (HostSession& s)
{
    auto& p = s.plugin();
    const auto& d = s.description();
    std::cout << "plug-in:    " << d.name << "\n"
              << "vendor:     " << d.manufacturerName << "\n"
              << "version:    " << d.version << "\n"
              << "category:   " << d.category << "\n"
              << "midi:       " << (p.acceptsMidi() ? "in " : "")
              << (p.producesMidi() ? "out" : (p.acceptsMidi() ? "" : "none")) << "\n"
              << "buses:      " << p.getTotalNumInputChannels() << " in, " << p.getTotalNumOutputChannels() << " out\n"
              << "64-bit:     " << (p.supportsDoublePrecisionProcessing() ? "yes" : "no") << "\n"
              << "tail:       " << p.getTailLengthSeconds() << " s\n"
              << "latency:    " << p.getLatencySamples() << " samples\n"
              << "parameters: " << p.getParameters().size() << "\n";
    for (auto* param : p.getParameters())
    {
        juce::String id;
        if (auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            id = h->getParameterID();
        std::cout << "  " << juce::String (param->getParameterIndex()).paddedLeft (' ', 2) << "  "
                  << id.paddedRight (' ', 12) << "  " << param->getName (64).paddedRight (' ', 16) << "  "
                  << param->getCurrentValueAsText() << "\n";
    }
    std::cout << "programs:   " << p.getNumPrograms() << "\n";
    for (int i = 0; i < p.getNumPrograms(); ++i)
        std::cout << "  " << i << "  " << p.getProgramName (i) << "\n";
}

// The input signal: the WAV file given (its channels fitted to the channel count asked for), or
// the generated sine. False when the file cannot be read.
bool readOrMakeInput (const Options& o, juce::AudioBuffer<float>& input, double& rate)
{
    rate = o.rate;
    if (o.in == juce::File())
    {
        input = zantor::host::makeSine (rate, o.channels, o.seconds, o.hz, o.dbfs);
        return true;
    }
    if (! zantor::host::readWav (o.in, input, rate))
        return false;
    if (input.getNumChannels() != o.channels)
    {
        juce::AudioBuffer<float> fitted (o.channels, input.getNumSamples());
        for (int c = 0; c < o.channels; ++c)
            fitted.copyFrom (c, 0, input, std::min (c, input.getNumChannels() - 1), 0, input.getNumSamples());
        input = std::move (fitted);
    }
    return true;
}

int runWindow (HostSession& session, const Options& o)
{
    zantor::host::WindowModeOptions window;
    window.bundle = o.plugin;
    window.pngPrefix = o.pngPrefix;
    window.click = o.click;
    window.clickCanvasPoint = o.clickAt;
    window.dragElement = o.dragElement;
    window.dragPixels = o.dragPixels;
    window.presetMenu = o.presetMenu;
    return zantor::host::runWindowMode (session.plugin(), window, std::cout, std::cerr);
}

// The input through the plug-in in the precision asked for, returned as 32-bit samples.
juce::AudioBuffer<float> processInPrecision (HostSession& session, const Options& o,
                                             const juce::AudioBuffer<float>& input)
{
    if (! o.doublePrecision)
        return session.process (input, o.changes);

    juce::AudioBuffer<double> in64 (input.getNumChannels(), input.getNumSamples());
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            in64.setSample (c, i, input.getSample (c, i));
    const auto out64 = session.process (in64, o.changes);
    juce::AudioBuffer<float> output (out64.getNumChannels(), out64.getNumSamples());
    for (int c = 0; c < out64.getNumChannels(); ++c)
        for (int i = 0; i < out64.getNumSamples(); ++i)
            output.setSample (c, i, (float) out64.getSample (c, i));
    return output;
}

// Processes the input, prints its and the output's levels, writes the output and, when asked,
// the state chunk after processing.
int runProcess (HostSession& session, const Options& o, const juce::AudioBuffer<float>& input, double rate)
{
    const auto output = processInPrecision (session, o, input);

    std::cout << "processed:  " << input.getNumSamples() << " samples at " << rate << " Hz, block " << o.block
              << (o.maxBlock > o.block ? " (announced " + juce::String (o.maxBlock) + ")" : juce::String())
              << (o.doublePrecision ? ", 64-bit" : ", 32-bit") << "\n"
              << "input:      peak " << juce::String (zantor::host::peakDb (input), 2) << " dBFS, rms "
              << juce::String (zantor::host::rmsDb (input), 2) << " dBFS\n"
              << "output:     peak " << juce::String (zantor::host::peakDb (output), 2) << " dBFS, rms "
              << juce::String (zantor::host::rmsDb (output), 2) << " dBFS\n";

    if (! zantor::host::writeWav (o.out, output, rate))
    {
        std::cerr << "zantor-host: cannot write " << o.out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote:      " << o.out.getFullPathName() << "\n";

    if (o.stateOut != juce::File())
    {
        const auto mb = session.saveState();
        if (! o.stateOut.replaceWithData (mb.getData(), mb.getSize()))
            return usage ("cannot write " + o.stateOut.getFullPathName());
        std::cout << "state:      " << mb.getSize() << " bytes to " << o.stateOut.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    juce::String error;
    if (! parse (argc, argv, o, error))
        return usage (error);

    // The window mode may run under a bare X server.
    zantor::headless::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::AudioBuffer<float> input;
    double rate = o.rate;
    if (! readOrMakeInput (o, input, rate))
        return usage ("cannot read " + o.in.getFullPathName());

    // A saved state is restored before the instance is prepared, as a DAW opening a project does.
    juce::MemoryBlock savedState;
    if (o.stateIn != juce::File() && ! o.stateIn.loadFileAsData (savedState))
        return usage ("cannot read " + o.stateIn.getFullPathName());

    HostSession session;
    session.announceMaxBlock (o.maxBlock);
    if (! session.load (o.plugin, rate, o.block, o.channels, o.doublePrecision, error,
                        o.stateIn != juce::File() ? &savedState : nullptr))
    {
        std::cerr << "zantor-host: " << error << "\n";
        return 1;
    }
    HostSession::pump (200); // let the latency report reach the host

    if (o.command == "window")
        return runWindow (session, o);

    printInfo (session);
    if (o.command == "info")
        return 0;
    session.setRealtimePacing (o.realtime);
    return runProcess (session, o, input, rate);
}
