// Text tones made readable on the theme's background, and the contrast ratio
// they are measured by.
#include "ui/ui_tone.h"

#include <gtest/gtest.h>

namespace {

ui::TRgb Rgb(int R, int G, int B) {
    return {R / 255.0, G / 255.0, B / 255.0};
}

TEST(UiTone, ContrastRatioFollowsWcag) {
    struct TCase {
        ui::TRgb A;
        ui::TRgb B;
        double Ratio;
    };
    const TCase Cases[] = {
        {Rgb(0, 0, 0), Rgb(255, 255, 255), 21.0},       {Rgb(255, 255, 255), Rgb(0, 0, 0), 21.0},
        {Rgb(119, 119, 119), Rgb(255, 255, 255), 4.48}, {Rgb(204, 0, 0), Rgb(246, 245, 244), 5.41},
        {Rgb(51, 209, 122), Rgb(246, 245, 244), 1.83},  {Rgb(90, 90, 90), Rgb(90, 90, 90), 1.0},
    };
    for (const TCase& C : Cases) {
        EXPECT_NEAR(ui::ContrastRatio(C.A, C.B), C.Ratio, 0.01);
    }
}

TEST(UiTone, ToneIsMixedTowardTheTextUntilItReads) {
    struct TCase {
        const char* Name;
        ui::TRgb Tone;
        ui::TRgb Text;
        ui::TRgb Background;
        bool Unchanged;
    };
    const TCase Cases[] = {
        // Adwaita's error red reads on its light background as it is.
        {"error, light", Rgb(204, 0, 0), Rgb(46, 52, 54), Rgb(246, 245, 244), true},
        {"success, light", Rgb(51, 209, 122), Rgb(46, 52, 54), Rgb(246, 245, 244), false},
        {"error, dark", Rgb(204, 0, 0), Rgb(238, 238, 236), Rgb(53, 53, 53), false},
        {"success, dark", Rgb(51, 209, 122), Rgb(238, 238, 236), Rgb(53, 53, 53), true},
        // The old fixed colours on the dark background.
        {"dark red, dark", Rgb(128, 0, 0), Rgb(238, 238, 236), Rgb(53, 53, 53), false},
        {"green, dark", Rgb(0, 128, 0), Rgb(238, 238, 236), Rgb(53, 53, 53), false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const ui::TRgb Got = ui::ReadableTone(C.Tone, C.Text, C.Background);
        EXPECT_GE(ui::ContrastRatio(Got, C.Background), ui::MinTextContrast);
        const bool Same = Got.R == C.Tone.R && Got.G == C.Tone.G && Got.B == C.Tone.B;
        EXPECT_EQ(Same, C.Unchanged);
        if (!C.Unchanged) {
            // No more of the text colour than it takes: one step less does not read.
            const double Toward = (Got.R - C.Tone.R) / (C.Text.R - C.Tone.R);
            const double Less = Toward - 0.05;
            const ui::TRgb Before{C.Tone.R + (C.Text.R - C.Tone.R) * Less,
                                  C.Tone.G + (C.Text.G - C.Tone.G) * Less,
                                  C.Tone.B + (C.Text.B - C.Tone.B) * Less};
            EXPECT_LT(ui::ContrastRatio(Before, C.Background), ui::MinTextContrast);
        }
    }
}

TEST(UiTone, TextThatCannotReadGivesTheTextColour) {
    // A theme whose text colour itself is too faint: nothing better exists.
    const ui::TRgb Text = Rgb(200, 200, 200);
    const ui::TRgb Got = ui::ReadableTone(Rgb(255, 0, 0), Text, Rgb(255, 255, 255));
    EXPECT_EQ(Got.R, Text.R);
    EXPECT_EQ(Got.G, Text.G);
    EXPECT_EQ(Got.B, Text.B);
}

} // namespace
