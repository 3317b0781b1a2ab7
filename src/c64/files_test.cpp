#include "c64/files.h"

#include <gtest/gtest.h>

#include "testing/c64_files.h"

namespace blockfit {
namespace {

TEST(C64Files, KoalaRoundTripsEveryPartInItsPlace) {
    const C64Bitmap picture = testing::patternedBitmap(C64Mode::Multicolor, 7);
    const std::vector<uint8_t> file = koalaFile(picture);
    ASSERT_EQ(file.size(), 10003u);
    const std::optional<C64Bitmap> back = testing::readKoala(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mode, C64Mode::Multicolor);
    EXPECT_EQ(back->bitmap, picture.bitmap);
    EXPECT_EQ(back->screen, picture.screen);
    EXPECT_EQ(back->color, picture.color);
    EXPECT_EQ(back->background, picture.background);
}

TEST(C64Files, ArtStudioRoundTripsEveryPartInItsPlace) {
    const C64Bitmap picture = testing::patternedBitmap(C64Mode::Hires, 9);
    const std::vector<uint8_t> file = artStudioFile(picture);
    ASSERT_EQ(file.size(), 9009u);
    const std::optional<C64Bitmap> back = testing::readArtStudio(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mode, C64Mode::Hires);
    EXPECT_EQ(back->bitmap, picture.bitmap);
    EXPECT_EQ(back->screen, picture.screen);
    EXPECT_EQ(back->border, picture.border);
}

TEST(C64Files, PicturesDifferingInOnePartGiveDifferentFiles) {
    // The writers take each part from the picture, not from somewhere fixed.
    C64Bitmap a = testing::patternedBitmap(C64Mode::Multicolor, 3);
    C64Bitmap b = a;
    b.background = static_cast<uint8_t>((a.background + 1) & 0x0F);
    EXPECT_NE(koalaFile(a), koalaFile(b));
    a.mode = b.mode = C64Mode::Hires;
    b = a;
    b.border = static_cast<uint8_t>((a.border + 1) & 0x0F);
    EXPECT_NE(artStudioFile(a), artStudioFile(b));
}

} // namespace
} // namespace blockfit
