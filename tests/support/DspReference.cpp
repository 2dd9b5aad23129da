/*
 * Computes expected filter gains, tone amplitudes and windowed-sinc weights in double precision,
 * straight from the formulas and without shared state. WholePeriodSamples gives a sample count
 * over which ToneAmplitude can measure a tone without leakage from a cut-off period.
 */
#include "support/DspReference.h"

#include <cmath>
#include <complex>
#include <numeric>

namespace qrtn::test {

namespace {
constexpr double kPi = 3.14159265358979323846;

double SeriesI0(double x) {
    // Summed until the terms vanish, independent of the program's fixed 25 terms.
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        // Each term comes from the one before, which avoids huge powers and factorials: for x = 7
        // the first is 12.25, the second 12.25 * 12.25 / 4 = 37.5.
        term *= (x / 2.0) * (x / 2.0) / (double(k) * k);
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}
}  // namespace

double CookbookResponseDb(int type, double f0, double rate, double q, double gainDb, double hz) {
    // A is the square root of the linear gain: 12 dB gives A = 1.995, and the peak of type 4
    // reaches A * A = 3.98. Gains below -60 dB count as -60.
    const double A = std::pow(10.0, std::max(gainDb, -60.0) / 40.0);
    const double w0 = 2.0 * kPi * f0 / rate;
    const double c = std::cos(w0), s = std::sin(w0), alpha = s / (2.0 * q);
    double b[3] = {1, 0, 0}, a[3] = {1, 0, 0};
    const double sq = 2.0 * std::sqrt(A) * alpha;
    switch (type) {
    case 0: b[0] = (1 - c) / 2; b[1] = 1 - c; b[2] = (1 - c) / 2; a[0] = 1 + alpha; a[1] = -2 * c; a[2] = 1 - alpha; break;
    case 1: b[0] = (1 + c) / 2; b[1] = -(1 + c); b[2] = (1 + c) / 2; a[0] = 1 + alpha; a[1] = -2 * c; a[2] = 1 - alpha; break;
    case 2: b[0] = s / 2; b[1] = 0; b[2] = -s / 2; a[0] = 1 + alpha; a[1] = -2 * c; a[2] = 1 - alpha; break;
    case 4: b[0] = 1 + alpha * A; b[1] = -2 * c; b[2] = 1 - alpha * A; a[0] = 1 + alpha / A; a[1] = -2 * c; a[2] = 1 - alpha / A; break;
    case 5:
        b[0] = A * ((A + 1) - (A - 1) * c + sq); b[1] = 2 * A * ((A - 1) - (A + 1) * c); b[2] = A * ((A + 1) - (A - 1) * c - sq);
        a[0] = (A + 1) + (A - 1) * c + sq; a[1] = -2 * ((A - 1) + (A + 1) * c); a[2] = (A + 1) + (A - 1) * c - sq;
        break;
    case 6:
        b[0] = A * ((A + 1) + (A - 1) * c + sq); b[1] = -2 * A * ((A - 1) + (A + 1) * c); b[2] = A * ((A + 1) + (A - 1) * c - sq);
        a[0] = (A + 1) - (A - 1) * c + sq; a[1] = 2 * ((A - 1) - (A + 1) * c); a[2] = (A + 1) - (A - 1) * c - sq;
        break;
    // Other types, 3 among them, keep both coefficient sets at 1, 0, 0 and so give 0 dB.
    default: break;
    }
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2);
    return 20.0 * std::log10(std::abs(h));
}

double ToneAmplitude(std::span<const float> samples, double hz, double rate) {
    std::complex<double> acc = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        acc += double(samples[i]) * std::polar(1.0, -2.0 * kPi * hz * double(i) / rate);
    // A real tone splits evenly between hz and -hz: amplitude 0.5 leaves 0.25 per sample in the
    // sum, doubled back to 0.5. An empty span gives NaN.
    return 2.0 * std::abs(acc) / double(samples.size());
}

std::int64_t WholePeriodSamples(int hz, int rate, std::int64_t minimum) {
    // 1000 Hz at 44100 has a gcd of 100, so 441 samples hold exactly ten periods; a minimum of
    // 1000 rounds up to 3 * 441 = 1323.
    const std::int64_t period = rate / std::gcd(rate, hz);
    return ((minimum + period - 1) / period) * period;
}

double DirectWindowedSinc(double u, double windowU, int halfWidth, double cutoff) {
    const double t = windowU / halfWidth;
    // Beyond the edges the root below would be taken of a negative number.
    if (t <= -1.0 || t >= 1.0) return 0.0;
    const double window = SeriesI0(7.0 * std::sqrt(1.0 - t * t)) / SeriesI0(7.0);
    const double x = cutoff * u;
    const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    return window * cutoff * sinc;
}

}  // namespace qrtn::test
