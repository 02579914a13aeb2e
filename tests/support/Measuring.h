#pragma once

#include <cmath>
#include <vector>

// Small measuring helpers for the drive tests: tone amplitudes by correlation over a whole number
// of cycles, and THD+N as the residual after removing DC and the fitted fundamental.
namespace zantor::test::drive
{
inline constexpr double kPi = 3.141592653589793;

inline std::vector<double> sine (double amplitude, double frequency, double sampleRate, int length, int offset = 0)
{
    std::vector<double> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = amplitude * std::sin (2.0 * kPi * frequency * (double) (offset + i) / sampleRate);
    return v;
}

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
} // namespace zantor::test::drive
