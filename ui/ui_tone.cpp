/*
 * Measures contrast as WCAG 2 defines it and walks a tone toward the text colour until it reads.
 * ReadableTone tries the mixes in order, each judged by ContrastRatio on linearised luminance.
 */
#include "ui/ui_tone.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

double Linear(double Channel) {
    return Channel <= 0.04045 ? Channel / 12.92 : std::pow((Channel + 0.055) / 1.055, 2.4);
}

TRgb Mix(const TRgb& A, const TRgb& B, double T) {
    return {A.R + (B.R - A.R) * T, A.G + (B.G - A.G) * T, A.B + (B.B - A.B) * T};
}

constexpr int MixSteps = 20;

} // namespace

double RelativeLuminance(const TRgb& C) {
    return 0.2126 * Linear(C.R) + 0.7152 * Linear(C.G) + 0.0722 * Linear(C.B);
}

double ContrastRatio(const TRgb& A, const TRgb& B) {
    const double La = RelativeLuminance(A);
    const double Lb = RelativeLuminance(B);
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}

TRgb ReadableTone(const TRgb& Tone, const TRgb& Text, const TRgb& Background, double MinRatio) {
    // Step 0 tries Tone unmixed, step 19 is 95% Text; pure Text is the fallback, returned even
    // when it misses MinRatio.
    for (int Step = 0; Step < MixSteps; ++Step) {
        const TRgb Mixed = Mix(Tone, Text, static_cast<double>(Step) / MixSteps);
        if (ContrastRatio(Mixed, Background) >= MinRatio) {
            return Mixed;
        }
    }
    return Text;
}

} // namespace ui
