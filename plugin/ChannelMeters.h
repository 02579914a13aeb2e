// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/metering/LevelLedBank.h"
#include "dsp/metering/VuMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The slots of the meter values the audio path publishes for the window after every block, read
// by the window's metering taps. Peaks are in dBFS, the needles in VU, the correlation from -1 to
// +1; each slot's floor is what it shows while nothing is measured.
namespace zantor::meter
{
enum Slot : std::size_t
{
    inputVu,  // input needle
    outputVu, // output needle: the louder of the output meters
    inputPeakL,
    inputPeakR,
    outputPeakL,
    outputPeakR,          // repeats the left peak for a mono input
    correlation,          // below -1 while there is no stereo signal to correlate
    transformerInputPeak, // peak into the input transformer
    widthInputPeak,       // peak into the width stage
    numSlots
};

inline constexpr float peakFloor = -120.0f;

inline constexpr std::array<float, numSlots> floors { -60.0f,    -60.0f, peakFloor, peakFloor, peakFloor,
                                                      peakFloor, -2.0f,  peakFloor, peakFloor };

// dBFS of a linear peak; -120 for none.
inline float toDbfs (double peak) noexcept { return peak > 0.0 ? (float) (20.0 * std::log10 (peak)) : -120.0f; }

// Largest magnitude of a channel, max(|min|, |max|), through JUCE's vector search.
template <typename T>
double channelPeak (const T* p, int n) noexcept
{
    if (p == nullptr || n <= 0)
        return 0.0;
    const auto range = juce::FloatVectorOperations::findMinAndMax (p, n);
    return std::max (std::abs ((double) range.getStart()), std::abs ((double) range.getEnd()));
}
} // namespace zantor::meter

namespace zantor
{
// The channel's meters: the VU meters and LED banks of the input and the output, and the meter
// values the window reads. The audio path feeds the meters sample by sample and sets the block's
// readings in its steps; publish, at the end of the block, stores every reading of the block into
// the meter values, so each value is written once per block. A slot the block did not measure
// keeps its value.
//
// prepare, reset and setToFloors run on the message thread while no block runs; everything else
// on the audio thread, without a lock or an allocation. The meter values are atomics, read by the
// window without a lock.
class ChannelMeters
{
public:
    // The five VU meters: the input's left, right and mid (the input needle), and the output's left
    // and right (the output needle is the louder of the two).
    struct VuMeters
    {
        metering::VuMeter inputLeft, inputRight, inputMid, outputLeft, outputRight;
    };

    // The four LED banks, fed per sample; nothing reads their lamps.
    struct LedBanks
    {
        metering::LevelLedBank inputLeft, inputRight, outputLeft, outputRight;
    };

    void prepare (double sampleRate);
    void reset();
    // Every meter value, and every reading of the block, at its floor.
    void setToFloors() noexcept;

    // The published value of a slot (meter::Slot).
    float value (int slot) const noexcept { return meterValues[(size_t) slot].load(); }

    //==============================================================================
    // The steps of a block, each setting its readings.

    // Input power, and (with the metering tap off) the input meters and peaks. Returns the
    // block's mean power over both channels.
    template <typename T>
    double meterInput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap);

    // The output meters and peaks; with the metering tap on, the input meters and peaks show the
    // output too.
    template <typename T>
    void meterOutput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap);

    // The input meters over n samples, sample i being left (i) and right (i): the three input VU
    // meters side by side with left, right and (left + right) * 0.5; the left input LED bank with
    // |left|, and with a stereo input the right one with |right| beside it. The block forms end
    // bit for bit where the meters' per-sample forms would.
    template <typename Left, typename Right>
    void feedInputMeters (int n, Left&& left, Right&& right, bool stereo) noexcept;

    // The input peaks, or the output peaks, at their floor.
    void floorInputPeaks() noexcept;
    void floorOutputPeaks() noexcept;

    // The peaks into the input transformer and into the width stage (linear).
    void setChainPeaks (double transformerInput, double widthInput) noexcept;

    // The stereo correlation of the final block: -2 when there is none (mono, empty or silent).
    template <typename T>
    void measureCorrelation (const juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept;

    // The input needle and the louder output needle.
    void readNeedles() noexcept;

    // Stores the block's readings into the meter values.
    void publish() noexcept;

private:
    // The output meters over n samples: the two output VU meters side by side with left and
    // right; the left output LED bank with |left|, and with a stereo output the right one with
    // |right| beside it. `right` is `left` with a mono output.
    template <typename T>
    void feedOutputMeters (const T* left, const T* right, int n, bool stereo) noexcept;

    void set (meter::Slot slot, float v) noexcept
    {
        readings[slot] = v;
        measured |= 1u << slot;
    }

    VuMeters vuMeters;
    LedBanks ledBanks;
    std::array<std::atomic<float>, meter::numSlots> meterValues {
        { meter::floors[meter::inputVu], meter::floors[meter::outputVu], meter::floors[meter::inputPeakL],
          meter::floors[meter::inputPeakR], meter::floors[meter::outputPeakL], meter::floors[meter::outputPeakR],
          meter::floors[meter::correlation], meter::floors[meter::transformerInputPeak],
          meter::floors[meter::widthInputPeak] }
    };
    // The present block's readings, and which slots it has set (bit per slot).
    std::array<float, meter::numSlots> readings = meter::floors;
    std::uint32_t measured = 0;
    static_assert (meter::numSlots <= 32);
};

//==============================================================================

namespace meter
{
// One channel's samples read as doubles, the form the meters take them in.
template <typename T>
auto samplesOf (const T* p) noexcept
{
    return [p] (int i) { return (double) p[i]; };
}
} // namespace meter

template <typename T>
double ChannelMeters::meterInput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap)
{
    const T* l = buffer.getReadPointer (0);
    const T* r = nIn >= 2 ? buffer.getReadPointer (1) : l;
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double L = (double) l[i], R = (double) r[i];
        sumSquares += L * L + R * R;
    }
    if (! tap)
    {
        feedInputMeters (n, meter::samplesOf (l), meter::samplesOf (r), nIn >= 2);
        const bool cleared = buffer.hasBeenCleared();
        set (meter::inputPeakL,
             cleared ? meter::peakFloor : meter::toDbfs (meter::channelPeak (buffer.getReadPointer (0), n)));
        set (meter::inputPeakR, cleared || buffer.getNumChannels() < 2
                                    ? meter::peakFloor
                                    : meter::toDbfs (meter::channelPeak (buffer.getReadPointer (1), n)));
    }
    return n > 0 ? sumSquares / (2.0 * n) : 0.0;
}

template <typename T>
void ChannelMeters::meterOutput (const juce::AudioBuffer<T>& buffer, int n, int nIn, bool tap)
{
    const T* l = buffer.getReadPointer (0);
    const T* r = nIn >= 2 ? buffer.getReadPointer (1) : l;
    double peakOutL = 0.0, peakOutR = 0.0;
    for (int i = 0; i < n; ++i)
    {
        peakOutL = std::max (peakOutL, std::abs ((double) l[i]));
        peakOutR = std::max (peakOutR, std::abs ((double) r[i]));
    }
    feedOutputMeters (l, r, n, nIn >= 2);
    if (tap)
    {
        feedInputMeters (n, meter::samplesOf (l), meter::samplesOf (r), nIn >= 2);
        set (meter::inputPeakL, meter::toDbfs (meter::channelPeak (buffer.getReadPointer (0), n)));
        set (meter::inputPeakR, buffer.getNumChannels() >= 2
                                    ? meter::toDbfs (meter::channelPeak (buffer.getReadPointer (1), n))
                                    : meter::peakFloor);
    }
    set (meter::outputPeakL, meter::toDbfs (peakOutL));
    set (meter::outputPeakR, meter::toDbfs (nIn >= 2 ? peakOutR : peakOutL));
}

template <typename Left, typename Right>
void ChannelMeters::feedInputMeters (int n, Left&& left, Right&& right, bool stereo) noexcept
{
    metering::VuMeter* const vu[3] { &vuMeters.inputLeft, &vuMeters.inputRight, &vuMeters.inputMid };
    metering::VuMeter::processSideBySide (vu, n,
                                          [&] (int i)
                                          {
                                              const double l = left (i), r = right (i);
                                              return std::array<double, 3> { l, r, (l + r) * 0.5 };
                                          });
    const auto magnitudeLeft = [&] (int i) { return std::abs (left (i)); };
    if (stereo)
        metering::LevelLedBank::pushEachPair (ledBanks.inputLeft, ledBanks.inputRight, n, magnitudeLeft,
                                              [&] (int i) { return std::abs (right (i)); });
    else
        ledBanks.inputLeft.pushEach (n, magnitudeLeft);
}

template <typename T>
void ChannelMeters::feedOutputMeters (const T* left, const T* right, int n, bool stereo) noexcept
{
    metering::VuMeter* const vu[2] { &vuMeters.outputLeft, &vuMeters.outputRight };
    metering::VuMeter::processSideBySide (vu, n,
                                          [left, right] (int i) {
                                              return std::array<double, 2> { (double) left[i], (double) right[i] };
                                          });
    if (stereo)
        metering::LevelLedBank::pushEachPair (
            ledBanks.outputLeft, ledBanks.outputRight, n, [left] (int i) { return std::abs ((double) left[i]); },
            [right] (int i) { return std::abs ((double) right[i]); });
    else
        ledBanks.outputLeft.pushAbsBlock (left, n);
}

template <typename T>
void ChannelMeters::measureCorrelation (const juce::AudioBuffer<T>& buffer, int n, int nIn) noexcept
{
    float correlation = -2.0f;
    if (n > 0 && nIn >= 2)
    {
        const T* l = buffer.getReadPointer (0);
        const T* r = buffer.getReadPointer (1);
        double sLL = 0.0, sRR = 0.0, sLR = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double L = (double) l[i], R = (double) r[i];
            sLL += L * L;
            sRR += R * R;
            sLR += L * R;
        }
        if (std::sqrt ((sLL + sRR) / (2.0 * n)) >= 1.0e-6)
        {
            const double d = std::sqrt (sLL * sRR);
            correlation = d > 1.0e-18 ? (float) juce::jlimit (-1.0, 1.0, sLR / d) : 1.0f;
        }
    }
    set (meter::correlation, correlation);
}
} // namespace zantor
