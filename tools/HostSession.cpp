// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSession.h"
#include "MessageLoop.h"

#include "BuildPaths.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace zantor::host
{
HostSession::~HostSession()
{
    // Pairs with the prepareToPlay in load; a failed load has already reset the instance, so
    // nothing is released twice.
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
}

juce::File HostSession::defaultBundle() { return juce::File (ZANTOR_VST3_BUNDLE); }

bool HostSession::load (const juce::File& bundle, double sampleRate, int blockSize, int channels, bool doublePrecision,
                        juce::String& error, const juce::MemoryBlock* savedState)
{
    rate = sampleRate;
    block = blockSize;
    numChannels = channels;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no VST3 class found in " + bundle.getFullPathName();
        return false;
    }
    desc = *found.getFirst();

    // The plug-in is prepared for the larger of the two sizes: blockSize 256 with
    // announcedMaxBlock 1024 prepares it for 1024, and announcedMaxBlock 0 leaves it at 256.
    const int announced = std::max (blockSize, announcedMaxBlock);
    instance = format.createInstanceFromDescription (desc, sampleRate, announced, error);
    if (instance == nullptr)
        return false;

    // Only 1 selects mono; any other count, 4 included, asks for stereo.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! instance->setBusesLayout (layout))
    {
        error = "the plug-in refused the " + juce::String (channels) + "-channel layout";
        // Dropping the instance keeps isLoaded false after a refused layout.
        instance.reset();
        return false;
    }

    instance->setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                      : juce::AudioProcessor::singlePrecision);
    instance->setNonRealtime (false);
    // The state first: preparing runs the plug-in's warm-up, which must already see the restored
    // instance (its seed, its settings), or a render depends on what the fresh instance drew.
    if (savedState != nullptr)
        instance->setStateInformation (savedState->getData(), (int) savedState->getSize());
    // Runs after the state restore, so the warm-up sees the restored settings.
    instance->prepareToPlay (sampleRate, announced);
    return true;
}

juce::AudioProcessorParameter* HostSession::findParameter (const juce::String& idOrName) const
{
    // VST3 hosts see JUCE's default parameter IDs: the string ID's hash with the top bit cleared.
    const auto hashed = juce::String ((juce::int64) ((juce::uint32) idOrName.hashCode() & 0x7fffffffu));
    // The first parameter, in plug-in order, whose ID, hashed ID or name matches wins; the name is
    // compared only after both ID forms.
    for (auto* p : instance->getParameters())
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == idOrName || withId->getParameterID() == hashed)
                return p;
        if (p->getName (256) == idOrName)
            return p;
    }
    return nullptr;
}

template <typename Sample>
juce::AudioBuffer<Sample> HostSession::processImpl (const juce::AudioBuffer<Sample>& input,
                                                    const std::vector<ParameterChange>& changes)
{
    const int total = input.getNumSamples();
    // The work buffer is as wide as the wider side of the plug-in, so processBlock has room for
    // every input and output channel.
    const int chans = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<Sample> out (input.getNumChannels(), total);
    juce::AudioBuffer<Sample> work (chans, block);
    juce::MidiBuffer midi;
    size_t nextChange = 0;
    std::vector<ParameterChange> sorted (changes);
    // A stable sort keeps changes that share a time in the caller's order, so the last one listed
    // ends up set.
    std::stable_sort (sorted.begin(), sorted.end(), [] (auto& a, auto& b) { return a.atSeconds < b.atSeconds; });

    const auto start = std::chrono::steady_clock::now();
    for (int pos = 0; pos < total; pos += block)
    {
        // The last block is shorter: 1000 samples in blocks of 512 run as 512 and then 488.
        const int n = std::min (block, total - pos);
        if (realtimePacing)
            std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) pos / rate));
        // A change at 0.01 s and 48 kHz lies at sample 480: it fails 480 <= 0.5 and passes 480 <=
        // 512.5, so it lands on the block starting at 512; the half sample lets a time that rounds
        // to a block start count as that block.
        while (nextChange < sorted.size() && sorted[nextChange].atSeconds * rate <= pos + 0.5)
        {
            // An unknown ID is skipped but still consumed, so it never stalls later changes.
            if (auto* p = findParameter (sorted[nextChange].id))
                p->setValueNotifyingHost (sorted[nextChange].normalised);
            ++nextChange;
        }
        // The buffer is resized without reallocating where possible and then cleared, so channels
        // that the input lacks reach the plug-in as silence rather than leftovers from the
        // previous block.
        work.setSize (chans, n, false, false, true);
        work.clear();
        for (int c = 0; c < std::min (chans, input.getNumChannels()); ++c)
            work.copyFrom (c, 0, input, c, pos, n);
        instance->processBlock (work, midi);
        // Only channels that both the plug-in buffer and the output have are copied back.
        for (int c = 0; c < std::min (chans, out.getNumChannels()); ++c)
            out.copyFrom (c, pos, work, c, 0, n);
    }
    return out;
}

juce::AudioBuffer<float> HostSession::process (const juce::AudioBuffer<float>& input,
                                               const std::vector<ParameterChange>& changes)
{
    // Both overloads run the same block loop, differing only in the sample type.
    return processImpl (input, changes);
}

juce::AudioBuffer<double> HostSession::process (const juce::AudioBuffer<double>& input,
                                                const std::vector<ParameterChange>& changes)
{
    return processImpl (input, changes);
}

juce::MemoryBlock HostSession::saveState()
{
    juce::MemoryBlock mb;
    instance->getStateInformation (mb);
    return mb;
}

void HostSession::restoreState (const juce::MemoryBlock& state)
{
    // Unlike load, this restores into an already prepared instance without preparing it again.
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

void HostSession::pump (int milliseconds)
{
    // The plug-in runs its own message thread on Linux; the host's loop only needs to idle.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Only a caller on the message thread runs the loop; any other thread just sleeps in 1 ms
        // steps until the deadline.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            if (mm->isThisTheMessageThread())
                zantor::runMessageLoopFor (10);
        juce::Thread::sleep (1);
    }
}

int HostSession::pluginLatencySamples() const
{
    struct Asker : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            if (auto* component = client.getIComponentPtr())
            {
                Steinberg::Vst::IAudioProcessor* processor = nullptr;
                if (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor)
                        == Steinberg::kResultOk
                    && processor != nullptr)
                {
                    // Latency stays -1 when the instance is not a VST3 client, has no component,
                    // or does not expose IAudioProcessor.
                    latency = (int) processor->getLatencySamples();
                    // queryInterface added a reference to the processor; releasing it here keeps
                    // the count balanced.
                    processor->release();
                }
            }
        }
        int latency = -1;
    };
    Asker asker;
    if (instance != nullptr)
        instance->getExtensions (asker);
    return asker.latency;
}

bool HostSession::pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! condition())
    {
        // The condition is checked once more at the deadline, so a condition that came true during
        // the last pump still counts.
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();
        pump (5);
    }
    return true;
}

juce::AudioBuffer<float> makeSine (double sampleRate, int numChannels, double seconds, double hz, double dbfs)
{
    // For example, 0.5 s at 48 kHz gives 24000 samples; -6 dBFS gives an amplitude of about 0.501.
    const int n = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> b (numChannels, n);
    const double amp = std::pow (10.0, dbfs / 20.0);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (float) (amp * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate)));
    return b;
}

float peakDb (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = std::max (peak, b.getMagnitude (c, 0, b.getNumSamples()));
    // A silent buffer reports the -200 dB floor instead of minus infinity.
    return juce::Decibels::gainToDecibels (peak, -200.0f);
}

float rmsDb (const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    // The max with 1 keeps an empty buffer from dividing by zero; its sum is 0, so it also reports
    // -200 dB.
    const double n = (double) std::max (1, b.getNumChannels() * b.getNumSamples());
    return juce::Decibels::gainToDecibels ((float) std::sqrt (sum / n), -200.0f);
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // A JUCE file output stream appends to an existing file, so the old file is deleted first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // Ownership passes only once the writer exists; if createWriterFor fails, the unique_ptr still
    // deletes the stream.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    sampleRate = reader->sampleRate;
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // The buffer is sized to the whole file first, so the read fills it from sample 0 with every
    // channel.
    return reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
}
} // namespace zantor::host
