// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

// What the tests measure in a signal: RMS levels (of a stretch, of every channel of a buffer, of
// one channel, of the side signal), the delay of an impulse's peak and of a low tone, how far a
// render lies from a reference render, tone amplitudes by correlation over a whole number of
// cycles, and THD+N as the residual after removing DC and the fitted fundamental.
namespace zantor::test::measure
{
inline constexpr double kPi = 3.141592653589793;

// length samples of a sine, the first at sample offset of the tone.
inline std::vector<double> sine (double amplitude, double frequency, double sampleRate, int length, int offset = 0)
{
    std::vector<double> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = amplitude * std::sin (2.0 * kPi * frequency * (double) (offset + i) / sampleRate);
    return v;
}

//==============================================================================
// RMS of x over [from, to); the whole of x by default.
inline double rms (const std::vector<double>& x, std::size_t from = 0, std::size_t to = std::size_t (-1))
{
    to = std::min (to, x.size());
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

// RMS over every channel of b, over length samples from start (to the end when length < 0).
template <typename T>
double rms (const juce::AudioBuffer<T>& b, int start, int length = -1)
{
    if (length < 0)
        length = b.getNumSamples() - start;
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + length; ++i)
            sum += (double) b.getSample (c, i) * (double) b.getSample (c, i);
    return std::sqrt (sum / (double) (b.getNumChannels() * length));
}

// RMS of one channel of b, over length samples from start (to the end when length < 0).
template <typename T>
double channelRms (const juce::AudioBuffer<T>& b, int channel, int start, int length = -1)
{
    if (length < 0)
        length = b.getNumSamples() - start;
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) b.getSample (channel, i) * (double) b.getSample (channel, i);
    return std::sqrt (sum / (double) length);
}

// RMS of the side signal (left - right) / 2 from sample `from` to the end.
inline double sideRms (const std::vector<double>& left, const std::vector<double>& right, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < left.size(); ++i)
    {
        const double s = 0.5 * (left[i] - right[i]);
        sum += s * s;
    }
    return std::sqrt (sum / (double) (left.size() - from));
}

// RMS of the side signal of a stereo buffer (channels 0 and 1), over length samples from start (to
// the end when length < 0).
template <typename T>
double sideRms (const juce::AudioBuffer<T>& b, int start, int length = -1)
{
    if (length < 0)
        length = b.getNumSamples() - start;
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double s = 0.5 * ((double) b.getSample (0, i) - (double) b.getSample (1, i));
        sum += s * s;
    }
    return std::sqrt (sum / (double) length);
}

//==============================================================================
// A buffer of silence with a unit impulse at sample `at` on every channel.
template <typename T>
juce::AudioBuffer<T> impulse (int channels, int length, int at)
{
    juce::AudioBuffer<T> b (channels, length);
    b.clear();
    for (int c = 0; c < channels; ++c)
        b.setSample (c, at, (T) 1);
    return b;
}

// The index of the sample of largest magnitude in one channel (the first of equals).
template <typename T>
int peakIndex (const juce::AudioBuffer<T>& b, int channel)
{
    int best = 0;
    double bestValue = -1.0;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs ((double) b.getSample (channel, i)) > bestValue)
        {
            bestValue = std::abs ((double) b.getSample (channel, i));
            best = i;
        }
    return best;
}

// A buffer holding amplitude * sin (w i) on every channel (w in radians per sample).
template <typename T>
juce::AudioBuffer<T> sineBuffer (int channels, int length, double w, double amplitude)
{
    juce::AudioBuffer<T> b (channels, length);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, (T) (amplitude * std::sin (w * i)));
    return b;
}

// The delay in samples (fractional) of a sine of w radians per sample in one channel of b, from a
// least-squares fit of sine and cosine over [from, to).
template <typename T>
double toneDelay (const juce::AudioBuffer<T>& b, int channel, double w, int from, int to)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int i = from; i < to; ++i)
    {
        const double s = std::sin (w * i), c = std::cos (w * i), y = (double) b.getSample (channel, i);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, bCos = (yc * ss - ys * sc) / det;
    return std::atan2 (-bCos, a) / w;
}

//==============================================================================
// How far a render lies from a reference render: the RMS of the difference and of the reference,
// the largest difference of one sample and where it lies, whether the two have the same length and
// whether every sample is finite.
struct Difference
{
    bool sameLength = true, finite = true;
    double rmsSignal = 0.0, rmsDifference = 0.0, largest = 0.0;
    std::size_t largestAt = 0;

    // The RMS difference in dB below the reference's RMS level (-infinity when identical).
    double relativeDb() const
    {
        if (rmsDifference == 0.0)
            return -std::numeric_limits<double>::infinity();
        return 20.0 * std::log10 (rmsDifference / rmsSignal);
    }
};

// Adds up a render's difference from a reference sample by sample. For a 32-bit render the part of
// each sample's difference that the format's rounding explains (up to one float step at that
// sample's magnitude) is not counted: two values within rounding of each other can round to
// neighbouring floats.
class DifferenceMeter
{
public:
    explicit DifferenceMeter (bool float32Render = false) : float32 (float32Render) {}

    void add (double reference, double output)
    {
        finite = finite && std::isfinite (reference) && std::isfinite (output);
        double diff = std::abs (output - reference);
        if (float32)
        {
            const float f = (float) reference;
            diff = std::max (0.0, diff - std::abs ((double) std::nextafter (f, 2.0f * f + 1.0f) - (double) f));
        }
        sumSignal += reference * reference;
        sumDifference += diff * diff;
        if (diff > largest)
        {
            largest = diff;
            largestAt = count;
        }
        ++count;
    }

    std::size_t samples() const noexcept { return count; }

    Difference result() const
    {
        Difference d;
        d.finite = finite;
        d.largest = largest;
        d.largestAt = largestAt;
        if (count > 0)
        {
            d.rmsSignal = std::sqrt (sumSignal / (double) count);
            d.rmsDifference = std::sqrt (sumDifference / (double) count);
        }
        return d;
    }

private:
    bool float32, finite = true;
    double sumSignal = 0.0, sumDifference = 0.0, largest = 0.0;
    std::size_t largestAt = 0, count = 0;
};

// The difference of two whole renders; renders of different lengths, or empty ones, are not
// compared (sameLength is false).
inline Difference compare (const std::vector<double>& reference, const std::vector<double>& output,
                           bool float32Render = false)
{
    if (reference.size() != output.size() || reference.empty())
    {
        Difference d;
        d.sameLength = false;
        return d;
    }
    DifferenceMeter meter (float32Render);
    for (std::size_t i = 0; i < reference.size(); ++i)
        meter.add (reference[i], output[i]);
    return meter.result();
}

//==============================================================================
// Amplitude of harmonic k of f0 in x (x spans a whole number of cycles).
inline double harmonicAmplitude (const std::vector<double>& x, double f0, double sampleRate, int k)
{
    double c = 0.0, s = 0.0;
    const double w = 2.0 * kPi * f0 * (double) k / sampleRate;
    for (size_t i = 0; i < x.size(); ++i)
    {
        c += x[i] * std::cos (w * (double) i);
        s += x[i] * std::sin (w * (double) i);
    }
    return 2.0 * std::hypot (c, s) / (double) x.size();
}

// THD+N in dB: RMS of what is left after DC and the fundamental are fitted out, relative to the
// fundamental's RMS.
inline double thdPlusNoiseDb (const std::vector<double>& x, double f0, double sampleRate)
{
    const double n = (double) x.size();
    double mean = 0.0, c = 0.0, s = 0.0;
    const double w = 2.0 * kPi * f0 / sampleRate;
    for (size_t i = 0; i < x.size(); ++i)
    {
        mean += x[i];
        c += x[i] * std::cos (w * (double) i);
        s += x[i] * std::sin (w * (double) i);
    }
    mean /= n;
    c *= 2.0 / n;
    s *= 2.0 / n;
    double residual = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double r = x[i] - mean - c * std::cos (w * (double) i) - s * std::sin (w * (double) i);
        residual += r * r;
    }
    return 20.0 * std::log10 (std::sqrt (residual / n) / (std::hypot (c, s) / std::sqrt (2.0)));
}
} // namespace zantor::test::measure
