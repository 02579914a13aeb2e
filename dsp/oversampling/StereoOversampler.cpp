// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/oversampling/StereoOversampler.h"

#include "dsp/components/Lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zantor::oversampling
{
namespace
{
// Both channels' samples side by side, in the buffers' precision.
template <typename T>
using PairOf = std::conditional_t<std::is_same_v<T, float>, lanes::FloatPair, lanes::Pair>;

// One channel (V = T) or two side by side (V = PairOf<T>): lane c of a value from get (c), and
// each lane of a value to put (c, lane).
template <typename T, typename V>
struct Channels
{
    static constexpr bool kBoth = ! std::is_same_v<V, T>;

    template <typename Get>
    [[gnu::always_inline]] static V gather (Get&& get) noexcept
    {
        if constexpr (kBoth)
            return V { get (0), get (1) };
        else
            return get (0);
    }
    template <typename Put>
    [[gnu::always_inline]] static void scatter (V v, Put&& put) noexcept
    {
        if constexpr (kBoth)
        {
            put (0, v[0]);
            put (1, v[1]);
        }
        else
            put (0, v);
    }
    [[gnu::always_inline]] static V load (const T* const* ch, size_t i) noexcept
    {
        return gather ([=] (int c) { return ch[c][i]; });
    }
    [[gnu::always_inline]] static void store (T* const* ch, size_t i, V v) noexcept
    {
        scatter (v, [=] (int c, T x) { ch[c][i] = x; });
    }
};

// A first-order allpass in z^-2, written as JUCE's polyphase section writes it (the same
// operations in the same order, so the same bits).
template <typename T, typename V>
[[gnu::always_inline]] inline V allpass (T alpha, V input, V& state) noexcept
{
    const V output = alpha * input + state;
    state = input - alpha * output;
    return output;
}

// The states and coefficients of one filter held in locals for a block: S coefficients known when
// compiling (a small S keeps them all in registers), or any count (S = 0) up to kMaxStages.
constexpr int kMaxStages = 32;

template <typename T, typename V, int S>
struct Held
{
    static constexpr int kSlots = S > 0 ? S : kMaxStages;
    T alpha[kSlots];
    V state[kSlots];
    int count, direct;

    Held (const std::vector<T>& coefficients, const std::vector<T>* states) noexcept
        : count (S > 0 ? S : (int) coefficients.size()), direct (count - count / 2)
    {
        for (int k = 0; k < count; ++k)
        {
            alpha[k] = coefficients[(size_t) k];
            state[k] = Channels<T, V>::gather ([=] (int c) { return states[c][(size_t) k]; });
        }
    }
    void keep (std::vector<T>* states) const noexcept
    {
        for (int k = 0; k < count; ++k)
            Channels<T, V>::scatter (state[k], [=] (int c, T x) { states[c][(size_t) k] = x; });
    }
    [[gnu::always_inline]] V directPath (V x) noexcept
    {
#pragma GCC unroll 8
        for (int k = 0; k < direct; ++k)
            x = allpass (alpha[k], x, state[k]);
        return x;
    }
    [[gnu::always_inline]] V delayedPath (V x) noexcept
    {
#pragma GCC unroll 8
        for (int k = direct; k < count; ++k)
            x = allpass (alpha[k], x, state[k]);
        return x;
    }
};

// Up: each input sample gives two, the direct path's output then the delayed path's.
template <typename T, typename V, int S>
void upKernel (const std::vector<T>& coefficients, std::vector<T>* states, const T* const* in, T* const* out,
               size_t n) noexcept
{
    Held<T, V, S> f (coefficients, states);
    for (size_t i = 0; i < n; ++i)
    {
        const V x = Channels<T, V>::load (in, i);
        Channels<T, V>::store (out, i << 1, f.directPath (x));
        Channels<T, V>::store (out, (i << 1) + 1, f.delayedPath (x));
    }
    f.keep (states);
}

// Down: each pair of samples gives one, the mean of the direct path's output and the delayed
// path's output of the pair before.
template <typename T, typename V, int S>
void downKernel (const std::vector<T>& coefficients, std::vector<T>* states, T* delay, const T* const* in,
                 T* const* out, size_t n) noexcept
{
    Held<T, V, S> f (coefficients, states);
    V held = Channels<T, V>::gather ([=] (int c) { return delay[c]; });
    for (size_t i = 0; i < n; ++i)
    {
        const V directOut = f.directPath (Channels<T, V>::load (in, i << 1));
        const V delayedOut = f.delayedPath (Channels<T, V>::load (in, (i << 1) + 1));
        Channels<T, V>::store (out, i, (held + directOut) * static_cast<T> (0.5));
        held = delayedOut;
    }
    Channels<T, V>::scatter (held, [=] (int c, T x) { delay[c] = x; });
    f.keep (states);
}

// The kernels for 1 to 8 coefficients (the sections' designs have 3 to 7), and for any count.
constexpr int kUnrolledStages = 8;

template <typename T, typename V, size_t... S>
constexpr auto upKernels (std::index_sequence<S...>)
{
    using Fn = void (*) (const std::vector<T>&, std::vector<T>*, const T* const*, T* const*, size_t) noexcept;
    return std::array<Fn, sizeof...(S)> { &upKernel<T, V, (int) S>... };
}
template <typename T, typename V, size_t... S>
constexpr auto downKernels (std::index_sequence<S...>)
{
    using Fn = void (*) (const std::vector<T>&, std::vector<T>*, T*, const T* const*, T* const*, size_t) noexcept;
    return std::array<Fn, sizeof...(S)> { &downKernel<T, V, (int) S>... };
}

template <typename T, typename V>
void runUp (const std::vector<T>& coefficients, std::vector<T>* states, const T* const* in, T* const* out,
            size_t n) noexcept
{
    static constexpr auto kernels = upKernels<T, V> (std::make_index_sequence<kUnrolledStages + 1> {});
    const size_t count = coefficients.size();
    kernels[count <= kUnrolledStages ? count : 0](coefficients, states, in, out, n);
}

template <typename T, typename V>
void runDown (const std::vector<T>& coefficients, std::vector<T>* states, T* delay, const T* const* in, T* const* out,
              size_t n) noexcept
{
    static constexpr auto kernels = downKernels<T, V> (std::make_index_sequence<kUnrolledStages + 1> {});
    const size_t count = coefficients.size();
    kernels[count <= kUnrolledStages ? count : 0](coefficients, states, delay, in, out, n);
}

// JUCE's snapping of the filter states to zero after each block.
template <typename T>
void snapToZero (std::vector<T>* states) noexcept
{
    for (int c = 0; c < 2; ++c)
        for (auto& s : states[c])
            juce::dsp::util::snapToZero (s);
}

// The transition widths and stopband gains of section n (0 = the first), at maximum quality, as
// JUCE's oversampler computes them (in float) and hands them to its filter design.
template <typename T>
typename juce::dsp::FilterDesign<T>::IIRPolyphaseAllpassStructure designOf (int n, bool upward)
{
    const float width = (upward ? 0.10f : 0.12f) * (n == 0 ? 0.5f : 1.0f);
    const float gainDb = upward ? -90.0f + 10.0f * (float) n : -75.0f + 10.0f * (float) n;
    return juce::dsp::FilterDesign<T>::designIIRLowpassHalfBandPolyphaseAllpassMethod (static_cast<T> (width),
                                                                                       static_cast<T> (gainDb));
}

template <typename T>
std::vector<T> coefficientsOf (const typename juce::dsp::FilterDesign<T>::IIRPolyphaseAllpassStructure& s)
{
    std::vector<T> c;
    for (int i = 0; i < s.directPath.size(); ++i)
        c.push_back (s.directPath.getObjectPointer (i)->coefficients[0]);
    for (int i = 1; i < s.delayedPath.size(); ++i)
        c.push_back (s.delayedPath.getObjectPointer (i)->coefficients[0]);
    return c;
}
} // namespace

template <typename T>
StereoOversampler<T>::StereoOversampler (int count)
{
    const int n = juce::jlimit (1, 4, count);
    sections.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        auto& s = sections[(size_t) i];
        s.up.coefficients = coefficientsOf<T> (designOf<T> (i, true));
        s.down.coefficients = coefficientsOf<T> (designOf<T> (i, false));
        if (s.up.coefficients.size() > (size_t) kMaxStages || s.down.coefficients.size() > (size_t) kMaxStages)
            throw std::length_error ("half-band section with more allpasses than the kernels hold");
        for (auto* f : { &s.up, &s.down })
            for (auto& states : f->states)
                states.assign (f->coefficients.size(), T (0));
    }

    // The latency of the sections alone, as JUCE's oversampler without integer latency reports it;
    // then the fractional delay that makes it whole, chosen as JUCE's chooses it.
    const T sectionsLatency =
        juce::dsp::Oversampling<T> (2, (size_t) n, juce::dsp::Oversampling<T>::filterHalfBandPolyphaseIIR, true, false)
            .getLatencyInSamples();
    fractionalDelay = static_cast<T> (1.0) - (sectionsLatency - std::floor (sectionsLatency));
    if (fractionalDelay == static_cast<T> (1.0))
        fractionalDelay = static_cast<T> (0.0);
    else if (fractionalDelay < static_cast<T> (0.618))
        fractionalDelay += static_cast<T> (1.0);
    latency = sectionsLatency + fractionalDelay;

    // The Thiran allpass's coefficient, as JUCE's delay line sets it for this delay. JUCE's line
    // moves a whole sample into the fraction while the fraction is below 0.618; the delay lies in
    // [0.618, 1.618), so the fraction is the whole delay (exactly: for a delay d in [1, 1.618),
    // d - 1 and then + 1 are both exact) and the output of sample i is x[i - 1] + alpha (x[i] - y[i - 1]).
    thiranAlpha = (1 - fractionalDelay) / (1 + fractionalDelay);
}

template <typename T>
void StereoOversampler<T>::initProcessing (size_t maxSamples)
{
    size_t length = maxSamples;
    for (auto& s : sections)
    {
        length *= 2;
        s.buffer.setSize (2, (int) length, false, false, true);
    }
    ready = true;
    reset();
}

template <typename T>
void StereoOversampler<T>::reset() noexcept
{
    if (ready)
    {
        for (auto& s : sections)
        {
            s.buffer.clear();
            for (auto* f : { &s.up, &s.down })
                for (auto& states : f->states)
                    std::fill (states.begin(), states.end(), T (0));
            s.delayDown[0] = s.delayDown[1] = T (0);
        }
    }
    for (int c = 0; c < 2; ++c)
        thiranPrevious[c] = thiranOutput[c] = T (0);
}

// The first section takes the host block's channels; the later ones always run both channels of
// the buffer before them, as JUCE's do (in a mono block the second channel's filters run on what
// that buffer holds, without reaching the first channel).
template <typename T>
juce::dsp::AudioBlock<T> StereoOversampler<T>::processSamplesUp (const juce::dsp::AudioBlock<const T>& input) noexcept
{
    if (! ready)
        return {};
    size_t n = input.getNumSamples();
    const T* in[2] = { input.getChannelPointer (0),
                       input.getNumChannels() > 1 ? input.getChannelPointer (1) : nullptr };
    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& s = sections[i];
        T* out[2] = { s.buffer.getWritePointer (0), s.buffer.getWritePointer (1) };
        if (in[1] != nullptr)
            runUp<T, PairOf<T>> (s.up.coefficients, s.up.states, in, out, n);
        else
            runUp<T, T> (s.up.coefficients, s.up.states, in, out, n);
        snapToZero (s.up.states);
        in[0] = out[0];
        in[1] = out[1];
        n *= 2;
    }
    return juce::dsp::AudioBlock<T> (sections.back().buffer).getSubBlock (0, n);
}

template <typename T>
void StereoOversampler<T>::processSamplesDown (juce::dsp::AudioBlock<T>& output) noexcept
{
    if (! ready)
        return;
    const size_t hostSamples = output.getNumSamples();
    for (size_t i = sections.size(); i-- > 0;)
    {
        auto& s = sections[i];
        const size_t n = hostSamples << i; // this section's output samples
        const T* in[2] = { s.buffer.getReadPointer (0), s.buffer.getReadPointer (1) };
        if (i > 0)
        {
            auto& below = sections[i - 1].buffer;
            T* out[2] = { below.getWritePointer (0), below.getWritePointer (1) };
            runDown<T, PairOf<T>> (s.down.coefficients, s.down.states, s.delayDown, in, out, n);
        }
        else
        {
            T* out[2] = { output.getChannelPointer (0),
                          output.getNumChannels() > 1 ? output.getChannelPointer (1) : nullptr };
            if (out[1] != nullptr)
                runDown<T, PairOf<T>> (s.down.coefficients, s.down.states, s.delayDown, in, out, n);
            else
                runDown<T, T> (s.down.coefficients, s.down.states, s.delayDown, in, out, n);
        }
        snapToZero (s.down.states);
    }

    if (fractionalDelay > static_cast<T> (0.0))
    {
        for (size_t c = 0; c < std::min<size_t> (2, output.getNumChannels()); ++c)
        {
            T* x = output.getChannelPointer (c);
            T previous = thiranPrevious[c], y = thiranOutput[c];
            for (size_t i = 0; i < hostSamples; ++i)
            {
                const T in = x[i];
                y = previous + thiranAlpha * (in - y);
                previous = in;
                x[i] = y;
            }
            thiranPrevious[c] = previous;
            thiranOutput[c] = y;
        }
    }
}

template class StereoOversampler<float>;
template class StereoOversampler<double>;
} // namespace zantor::oversampling
