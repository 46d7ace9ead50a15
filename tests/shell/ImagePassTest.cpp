// Pixel rules of the toolbar's image looks and the stop-watch.
#include "shell/core/EnBitmap.h"
#include "shell/core/HlsColor.h"
#include "shell/core/ImageHigh.h"
#include "shell/core/SpeedProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The pixel starts from 0, so the top byte is zero unless a test sets it.
uint32_t Pixel(int r, int g, int b) { return WithRGB(0, uint8_t(r), uint8_t(g), uint8_t(b)); }

// Runs passes over one row of pixels on a white background.
std::vector<uint32_t> RunPasses(std::vector<uint32_t> pixels, const std::vector<C32BitImageProcessor*>& passes) {
    CEnBitmap bitmap(0x00ffffff);
    // Taken before the move below, after which the size of pixels can't be relied on.
    const int width = int(pixels.size());
    bitmap.Attach(width, 1, std::move(pixels));
    EXPECT_TRUE(bitmap.ProcessImage(passes));
    return bitmap.Pixels();
}

// Runs a single pass with 192 grey as its mask, so that one grey would come back as it went in.
// The top byte is cut off, leaving the colour alone to compare.
uint32_t Raise(uint32_t pixel, float amount) {
    CImageHigh high(amount);
    high.SetMask(192, 192, 192);
    return RunPasses({pixel}, {&high})[0] & 0xffffff;
}

}  // namespace

TEST(HlsColor, PureRedHasHue360AndConvertsBack) {
    // Red sits in the lowest byte here, so 0x000000ff is pure red. Its luminance is (255 + 0) /
    // 510 = 0.5.
    CHlsColor red(0x000000ff);
    EXPECT_FLOAT_EQ(red.GetHue(), 360.0f);
    EXPECT_FLOAT_EQ(red.GetSaturation(), 1.0f);
    EXPECT_FLOAT_EQ(red.GetLuminance(), 0.5f);
    // Storing the same luminance again makes the RGB values come from HLS, at hue 360, instead of
    // from the constructor's argument.
    red.SetLuminance(red.GetLuminance());
    EXPECT_EQ(red.GetRed(), 255);
    EXPECT_EQ(red.GetGreen(), 0);
    EXPECT_EQ(red.GetBlue(), 0);
}

TEST(HlsColor, ConversionsRoundTripPrimaryAndMixedColours) {
    const int colours[][3] = {{0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 128, 255}, {200, 100, 50}};
    for (const auto& c : colours) {
        CHlsColor color;
        color.SetRGB(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
        color.SetLuminance(color.GetLuminance());  // forces a trip through HLS
        // One step of tolerance per channel, as the way through floats and back to whole bytes can
        // lose a fraction.
        EXPECT_NEAR(color.GetRed(), c[0], 1) << c[0] << "," << c[1] << "," << c[2];
        EXPECT_NEAR(color.GetGreen(), c[1], 1);
        EXPECT_NEAR(color.GetBlue(), c[2], 1);
    }
}

TEST(ImageHigh, GreyIsRaisedByTheAmountInFloats) {
    // A grey g has luminance 2g / 510; raised by 0.04 and back in 255ths that
    // is g + 10.2, cut to g + 10.
    const struct {
        int grey;
        int raised;
    } cases[] = {{0, 10}, {64, 74}, {128, 138}, {200, 210}, {240, 250}};
    for (const auto& c : cases) {
        EXPECT_EQ(Raise(Pixel(c.grey, c.grey, c.grey), 0.04f), Pixel(c.raised, c.raised, c.raised) & 0xffffff)
            << c.grey;
    }
    // Raised past 1, the luminance stops at 1.
    EXPECT_EQ(Raise(Pixel(250, 250, 250), 0.04f), 0xffffffu);
    EXPECT_EQ(Raise(Pixel(255, 255, 255), 0.04f), 0xffffffu);
}

TEST(ImageHigh, NormalLookKeepsTheHue) {
    const uint32_t out = Raise(Pixel(0, 200, 0), 0.04f);
    // Red and blue start equal and must stay equal, with green above them. The luminance goes from
    // 200 / 510 = 0.392 to 0.432, so green has to rise.
    EXPECT_EQ(PixelRed(out), PixelBlue(out));
    EXPECT_LT(PixelRed(out), PixelGreen(out));
    EXPECT_GT(PixelGreen(out), 200);
}

TEST(ImageHigh, NegativeAmountDarkensDownToBlack) {
    // Grey 40 has luminance 80 / 510 = 0.157; less 0.5 that is below zero and must stop at 0, not
    // wrap round to a bright byte.
    EXPECT_EQ(Raise(Pixel(40, 40, 40), -0.5f), 0u);
    EXPECT_EQ(Raise(Pixel(0, 0, 0), -0.1f), 0u);
    const uint32_t darker = Raise(Pixel(100, 150, 200), -0.1f);
    EXPECT_LT(PixelBlue(darker), 200);
}

TEST(ImageHigh, MaskPixelsPassEveryLookUnchanged) {
    // The top byte is set so that the comparisons below cover all 32 bits: a mask pixel must come
    // through whole, not just with its colour kept.
    const uint32_t mask = 0x12000000u | Pixel(192, 192, 192);
    CImageGrayer grayer;
    grayer.SetMask(192, 192, 192);
    CImageHigh a(0.08f), b(0.08f), c(0.08f), normal(0.04f);
    for (CImageHigh* high : {&a, &b, &c, &normal}) high->SetMask(192, 192, 192);
    // Greying alone would keep the colour, as (3*192 + 6*192 + 192) / 10 = 192. It is the top byte
    // and the three raising passes that show the mask being skipped.
    EXPECT_EQ(RunPasses({mask}, {&grayer, &a, &b, &c})[0], mask);
    EXPECT_EQ(RunPasses({mask}, {&normal})[0], mask);
}

TEST(ImageGrayer, GreyIsWeightedAndAPixelGreyedIntoTheMaskStaysMask) {
    CImageGrayer grayer;
    grayer.SetMask(192, 192, 192);
    // (3*10 + 6*20 + 30) / 10 = 18
    EXPECT_EQ(RunPasses({Pixel(10, 20, 30)}, {&grayer})[0] & 0xffffff, Pixel(18, 18, 18) & 0xffffff);
    // (3*192 + 6*190 + 210) / 10 = 192: from then on the later passes take it for the mask.
    CImageHigh high(0.08f);
    high.SetMask(192, 192, 192);
    EXPECT_EQ(RunPasses({Pixel(192, 190, 210)}, {&grayer, &high})[0] & 0xffffff, Pixel(192, 192, 192) & 0xffffff);
}

TEST(SpeedProbe, SecondsFromTicks) {
    CSpeedProbe never;
    EXPECT_EQ(never.GetSeconds(), 0.0);
    CSpeedProbe probe;
    // Ticks are milliseconds: (2500 - 1000) / 1000 = 1.5. With the two swapped the result is -1.5,
    // so the difference has to be taken as a signed number.
    probe.m_nStartTicks = 1000;
    probe.m_nStopTicks = 2500;
    EXPECT_DOUBLE_EQ(probe.GetSeconds(), 1.5);
    probe.m_nStartTicks = 2500;
    probe.m_nStopTicks = 1000;
    EXPECT_DOUBLE_EQ(probe.GetSeconds(), -1.5);
}

TEST(SpeedProbe, MeasuresWallClockTimeNotProcessorTime) {
    CSpeedProbe probe;
    probe.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // sleeping uses no processor time
    probe.Stop();
    // The lower bound lies a little under the 120 ms sleep to allow for a coarse clock; the upper
    // one leaves room for a busy machine.
    EXPECT_GE(probe.GetSeconds(), 0.11);
    EXPECT_LT(probe.GetSeconds(), 5.0);

    CSpeedProbe reversed;
    // Stopping before starting puts the later tick in the start field, and the negative time is
    // reported as it is, not cut to zero.
    reversed.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reversed.Start();
    EXPECT_LT(reversed.GetSeconds(), 0.0);
}
