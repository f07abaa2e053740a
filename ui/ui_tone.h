// Colours of text that tells something (an error, a success), taken from the
// theme and made readable on its background.
#pragma once

namespace ui {

// An sRGB colour, each channel from 0 to 1.
struct TRgb {
    double R = 0;
    double G = 0;
    double B = 0;
};

// WCAG 2 relative luminance and contrast ratio (1 to 21).
double RelativeLuminance(const TRgb& C);
double ContrastRatio(const TRgb& A, const TRgb& B);

// The least contrast of text that must be read: WCAG's 4.5 : 1.
inline constexpr double MinTextContrast = 4.5;

// Tone as it is when it reads on Background; otherwise Tone mixed toward the
// theme's Text colour, in small steps, until it does (Text itself at worst).
// A theme's error red is too dark on a dark background, its success green too
// light on a light one: mixed, they keep their hue and become readable.
TRgb ReadableTone(const TRgb& Tone, const TRgb& Text, const TRgb& Background,
                  double MinRatio = MinTextContrast);

} // namespace ui
