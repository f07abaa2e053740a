// The GTK helpers that need no display: filter texts, pictures and the
// images of an icon group.
#include "platform/plat_res.h"
#include "tests/support/icon_images.h"
#include "ui/gtk/ui_gtk.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

std::vector<uint8_t> Png(int Width, int Height, uint8_t Alpha) {
    ui::TPixbuf Pic =
        ui::TPixbuf::Adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, Width, Height));
    gdk_pixbuf_fill(Pic.Get(), 0x20406000U | Alpha);
    gchar* Buffer = nullptr;
    gsize Size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(Pic.Get(), &Buffer, &Size, "png", nullptr, nullptr));
    std::vector<uint8_t> Out(Buffer, Buffer + Size);
    g_free(Buffer);
    return Out;
}

// An RT_GROUP_ICON record: (width, bit count, id) for each image.
std::vector<uint8_t> Group(const std::vector<std::tuple<int, int, uint16_t>>& Entries) {
    std::vector<uint8_t> G = {0, 0, 1, 0, static_cast<uint8_t>(Entries.size()), 0};
    for (const auto& [Width, Bits, Id] : Entries) {
        const auto W = static_cast<uint8_t>(Width == 256 ? 0 : Width);
        const uint8_t E[14] = {
            W, W, 0, 0, 1, 0, static_cast<uint8_t>(Bits), 0, 0, 0, 0, 0, static_cast<uint8_t>(Id),
            0};
        G.insert(G.end(), std::begin(E), std::end(E));
    }
    return G;
}

TEST(UiGtk, FilterTextBecomesChooserFilters) {
    const std::vector<ui::TFileFilter> Filters =
        ui::ParseFileFilter("Keyfiles (*.qkey)|*.qkey|All files (*.*)|*.*");
    ASSERT_EQ(Filters.size(), 2U);
    EXPECT_EQ(Filters[0].Name, "Keyfiles (*.qkey)");
    EXPECT_EQ(Filters[0].Patterns, "*.qkey");
    EXPECT_EQ(Filters[1].Name, "All files (*.*)");
    EXPECT_EQ(Filters[1].Patterns, "*.*");
    EXPECT_TRUE(ui::ParseFileFilter("").empty());
    EXPECT_EQ(ui::ParseFileFilter("Icons|*.ico;*.ICO|dangling").size(), 1U);
}

TEST(UiGtk, PngIsScaledToTheAskedSize) {
    const ui::TPixbuf Pic = ui::PixbufFromPng(Png(360, 360, 0xFF), 120, 80);
    EXPECT_EQ(gdk_pixbuf_get_width(Pic.Get()), 120);
    EXPECT_EQ(gdk_pixbuf_get_height(Pic.Get()), 80);
    EXPECT_THROW(ui::PixbufFromPng({'n', 'o', 't'}, 80, 80), std::runtime_error);
    EXPECT_THROW(ui::PixbufFromPng({}, 80, 80), std::runtime_error);
    EXPECT_THROW(ui::ResourcePixbuf("NO SUCH PICTURE", 80, 80), std::runtime_error);
}

TEST(UiGtk, IconGroupGivesOneImagePerSizeRichestFirst) {
    std::map<uint16_t, std::vector<uint8_t>> Images = {
        {1, Png(32, 32, 0x10)}, {2, Png(32, 32, 0x20)}, {3, Png(16, 16, 0x30)},
        {4, {'b', 'a', 'd'}},   {5, Png(48, 48, 0x50)}, {6, Png(48, 48, 0x60)},
    };
    const auto Lookup = [&](uint16_t Id) -> std::optional<std::vector<uint8_t>> {
        const auto It = Images.find(Id);
        return It == Images.end() ? std::nullopt : std::optional(It->second);
    };
    // 32: 4-bit then 32-bit; 48: a 32-bit image that does not decode, then an
    // 8-bit one; 64: only a missing image.
    const std::vector<ui::TPixbuf> Icons = ui::IconGroupPixbufs(Group({{32, 4, 1},
                                                                       {32, 32, 2},
                                                                       {16, 32, 3},
                                                                       {48, 32, 4},
                                                                       {48, 8, 6},
                                                                       {48, 4, 5},
                                                                       {64, 32, 9}}),
                                                                Lookup);
    ASSERT_EQ(Icons.size(), 3U);
    const std::pair<int, uint8_t> Expected[] = {{16, 0x30}, {32, 0x20}, {48, 0x60}};
    for (size_t I = 0; I < Icons.size(); ++I) {
        EXPECT_EQ(gdk_pixbuf_get_width(Icons[I].Get()), Expected[I].first);
        EXPECT_EQ(gdk_pixbuf_read_pixels(Icons[I].Get())[3], Expected[I].second);
    }
    EXPECT_THROW(ui::IconGroupPixbufs({0, 0, 1, 0, 2, 0}, Lookup), std::runtime_error);
    EXPECT_THROW(ui::IconGroupPixbufs({0, 0, 2, 0, 0, 0}, Lookup), std::runtime_error);
}

TEST(UiGtk, ImagesLargerThanAnyIconAreNeverDecoded) {
    using qvel_test::BlackPng;
    using qvel_test::IconDib;
    const ui::TPixbuf Largest = ui::IconImagePixbuf(BlackPng(256, 256));
    EXPECT_EQ(gdk_pixbuf_get_width(Largest.Get()), 256);
    EXPECT_EQ(gdk_pixbuf_get_width(ui::IconImagePixbuf(IconDib(256, 256)).Get()), 256);
    // Decoded, the first would take a gigabyte; its header alone refuses it.
    for (const std::vector<uint8_t>& Huge :
         {BlackPng(16384, 16384), BlackPng(16, 257), IconDib(257, 1)}) {
        EXPECT_THROW(ui::IconImagePixbuf(Huge), std::runtime_error);
    }
    // In a group it is left out like any image that does not decode.
    const std::map<uint16_t, std::vector<uint8_t>> Images = {{1, IconDib(16, 16)},
                                                             {2, BlackPng(16384, 16384)}};
    const std::vector<ui::TPixbuf> Icons = ui::IconGroupPixbufs(
        Group({{16, 32, 1}, {256, 32, 2}}), [&](uint16_t Id) { return Images.at(Id); });
    ASSERT_EQ(Icons.size(), 1U);
    EXPECT_EQ(gdk_pixbuf_get_width(Icons[0].Get()), 16);
}

TEST(UiGtk, StubIconDecodesEverySize) {
    // The built stub carries the program icon: images kept as bitmaps (DIB)
    // and as PNG, in 4, 8 and 32 bits.
    const std::vector<ui::TPixbuf> Icons = ui::MainIconPixbufs(QVEL_VELSTUB);
    std::vector<int> Sizes;
    for (const ui::TPixbuf& Icon : Icons) {
        Sizes.push_back(gdk_pixbuf_get_width(Icon.Get()));
        EXPECT_EQ(gdk_pixbuf_get_height(Icon.Get()), Sizes.back());
    }
    EXPECT_EQ(Sizes, (std::vector<int>{16, 24, 32, 48, 256}));
    // The 16-pixel image is the 32-bit one: its edges are partly transparent,
    // which a 4- or 8-bit image with its one-bit mask cannot be.
    const GdkPixbuf* Small = Icons.front().Get();
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(Small));
    bool Partial = false;
    const guchar* Pixels = gdk_pixbuf_read_pixels(Small);
    const int Stride = gdk_pixbuf_get_rowstride(Small);
    for (int Y = 0; Y < 16; ++Y) {
        for (int X = 0; X < 16; ++X) {
            const guchar A = Pixels[Y * Stride + X * 4 + 3];
            Partial = Partial || (A != 0 && A != 255);
        }
    }
    EXPECT_TRUE(Partial);
    EXPECT_TRUE(ui::MainIconPixbufs("/proc/self/exe").empty());
}

} // namespace
