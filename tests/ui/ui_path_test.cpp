// "~" in typed paths, as windows and terminals read them.
#include "tests/support/scoped_env.h"
#include "ui/ui_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UiPath, LeadingTildeIsTheHomeFolder) {
    struct TCase {
        const char* Home;
        const char* Typed;
        const char* Expanded;
    };
    const TCase Cases[] = {
        {"/home/ann", "~", "/home/ann"},
        {"/home/ann", "~/", "/home/ann/"},
        {"/home/ann", "~/unlocked", "/home/ann/unlocked"},
        {"/home/ann/", "~/unlocked", "/home/ann/unlocked"},
        {"/", "~/unlocked", "/unlocked"},
        {"/", "~", "/"},
        // Only a leading "~" alone or before "/": the rest is a name.
        {"/home/ann", "~bob/x", "~bob/x"},
        {"/home/ann", "~~", "~~"},
        {"/home/ann", "a/~/b", "a/~/b"},
        {"/home/ann", " ~/x", " ~/x"},
        {"/home/ann", "/tmp/~", "/tmp/~"},
        {"/home/ann", "", ""},
    };
    for (const TCase& C : Cases) {
        const qvel_test::TScopedEnv Home("HOME", C.Home);
        EXPECT_EQ(ui::ExpandHome(C.Typed), C.Expanded) << C.Typed << " with HOME " << C.Home;
    }
}

TEST(UiPath, EmptyHomeFallsBackToTheAccount) {
    const qvel_test::TScopedEnv Home("HOME", "");
    const std::string Expanded = ui::ExpandHome("~/x");
    // The account's folder, whatever it is, is absolute; never a folder "~".
    ASSERT_FALSE(Expanded.empty());
    EXPECT_EQ(Expanded.front(), '/');
    EXPECT_EQ(Expanded.substr(Expanded.size() - 2), "/x");
}

} // namespace
