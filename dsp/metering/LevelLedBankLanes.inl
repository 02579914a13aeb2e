// The lane code of LevelLedBank::pushEach and pushEachPair. LevelLedBank.h includes it twice, in
// namespace led_lanes as the baseline builds it and in namespace led_lanes_avx2 built for AVX2, so
// that the two builds never share a symbol. Lanes2 vectors hold one bank's six bands, two to a
// vector; Lanes4 vectors (AVX2 only) hold two banks' twelve, four to a vector.

// One sample of LevelLedBank::pushAbs for a vector of bands, lane by lane. Above the peak: take
// it and start the hold. Else the hold counts down while it lasts, and after it the peak falls,
// not below 0. During the hold the step taken is 0, and peak - 0 is the peak, which is never below
// 0 (it only ever takes magnitudes above it, or a fallen value of at least 0), so the lower bound
// leaves it as it is. The bounds are maxpd/minpd: a > b ? a : b and a < b ? a : b exactly.
template <typename V>
inline void stepBands (const V& a, V& peak, V& holdCounter, V& level, const V& fallStep, const V& lowerEdge, const V& inverseWidth,
                       const V& holdLength, const V& attack, const V& release) noexcept
{
    const V zero {};
    const V one = zero + 1.0;
    const auto above = a > peak;
    const auto holding = holdCounter > zero;
    using Mask = decltype (above);
    const V fallen = peak - (V) (~holding & (Mask) fallStep);
    V kept, position;
    if constexpr (sizeof (V) == sizeof (Lanes2))
    {
        kept = _mm_max_pd (zero, fallen);
        peak = above ? a : kept;
        position = _mm_max_pd (zero, _mm_min_pd (one, (peak - lowerEdge) * inverseWidth));
    }
    else
    {
        kept = _mm256_max_pd (zero, fallen);
        peak = above ? a : kept;
        position = _mm256_max_pd (zero, _mm256_min_pd (one, (peak - lowerEdge) * inverseWidth));
    }
    holdCounter = above ? holdLength : holdCounter - (V) (holding & (Mask) one);
    level += (position - level) * (position > level ? attack : release);
}

// pushAbs over n samples for N banks side by side (one in Lanes2 vectors, two in Lanes4):
// lane k runs band k % 6 of bank k / 6, bands[b] being bank b's bands and levels[b] its outputs;
// magnitudes (i)[b] is bank b's magnitude at sample i. The states stay in registers over the block.
template <typename V, int N, typename Magnitudes>
inline void runBands (LevelLedBank::Band* const (&bands)[N], double* const (&levels)[N], int n, Magnitudes&& magnitudes) noexcept
{
    constexpr int kBands = LevelLedBank::kNumBands;
    constexpr int kLanes = N * kBands;
    constexpr int kVectors = 3;
    static_assert (kVectors * sizeof (V) == kLanes * sizeof (double), "three vectors hold the bands");

    double field[9][kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        const LevelLedBank::Band& band = bands[k / kBands][k % kBands];
        field[0][k] = band.peak;
        field[1][k] = band.holdCounter;
        field[2][k] = band.level;
        field[3][k] = band.fallRate * band.upperEdge;
        field[4][k] = band.lowerEdge;
        field[5][k] = band.inverseWidth;
        field[6][k] = band.holdLength;
        field[7][k] = band.attack;
        field[8][k] = band.release;
    }
    V peak[kVectors], holdCounter[kVectors], level[kVectors], fallStep[kVectors], lowerEdge[kVectors], inverseWidth[kVectors],
        holdLength[kVectors], attack[kVectors], release[kVectors];
    V* const vectors[9] { peak, holdCounter, level, fallStep, lowerEdge, inverseWidth, holdLength, attack, release };
    for (int f = 0; f < 9; ++f)
        std::memcpy (vectors[f], field[f], sizeof (field[f]));

    for (int i = 0; i < n; ++i)
    {
        const std::array<double, N> m = magnitudes (i);
        V a[kVectors];
        if constexpr (N == 1)
        {
            a[0] = V {} + m[0];
            a[1] = a[0];
            a[2] = a[0];
        }
        else
        {
            a[0] = V {} + m[0];
            a[2] = V {} + m[1];
            a[1] = __builtin_shufflevector (a[0], a[2], 0, 1, 6, 7);
        }
        for (int p = 0; p < kVectors; ++p)
            stepBands (a[p], peak[p], holdCounter[p], level[p], fallStep[p], lowerEdge[p], inverseWidth[p], holdLength[p], attack[p],
                       release[p]);
    }

    std::memcpy (field[0], peak, sizeof (field[0]));
    std::memcpy (field[1], holdCounter, sizeof (field[1]));
    std::memcpy (field[2], level, sizeof (field[2]));
    for (int k = 0; k < kLanes; ++k)
    {
        LevelLedBank::Band& band = bands[k / kBands][k % kBands];
        band.peak = field[0][k];
        band.holdCounter = field[1][k];
        band.level = field[2][k];
        if (n > 0)
            levels[k / kBands][k % kBands] = band.level;
    }
}
