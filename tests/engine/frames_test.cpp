// Framed windows: tiles where the frame picture puts them, the darkened copy behind, the
// registry's order and limits, the shared image's lifetime, and the shadowed text line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/paths.h"
#include "engine/frames/frames.h"
#include "engine/graphics/display.h"
#include "tests/engine/frame_picture.h"
#include "tests/support/display_fixture.h"

using namespace win;
using frame_test::Pixels;

namespace {

uint32_t Pattern(int x, int y) {
  return static_cast<uint32_t>((x * 3) & 0xFF) << 16 | static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
         static_cast<uint32_t>((x + y) & 0xFF);
}
uint32_t Tinted(uint32_t colour, uint32_t complement) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int value = static_cast<int>((colour >> shift) & 0xFF);
    // The complement is a COLORREF (red low), the pixel 0x00RRGGBB (blue low).
    const int minus = static_cast<int>((complement >> (16 - shift)) & 0xFF);
    out |= static_cast<uint32_t>(value > minus ? value - minus : 0) << shift;
  }
  return out;
}

class FramesTest : public testing_support::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    dir_.Write("bmp/frame.bmp", frame_test::FramePicture());
  }
  IDDSurface* Back() { return DD_GetBackBuffer(); }
  void Paint(uint32_t (*colour)(int, int)) { Pixels(Back()).FillWith(colour); }

  // The picture a frame at (x, y) of width × rows makes over `under`, with `behind` in its
  // background (the picture it copied), tinted by `complement` (0: no background).
  static std::vector<uint32_t> Expected(int x, int y, int width, int rows, uint32_t complement,
                                        const std::function<uint32_t(int, int)>& under,
                                        const std::function<uint32_t(int, int)>& behind) {
    std::vector<uint32_t> out(640 * 480);
    for (int py = 0; py < 480; ++py)
      for (int px = 0; px < 640; ++px) out[py * 640 + px] = under(px, py);
    if (complement) {
      for (int py = y + 16; py < y + 16 + rows * 24 + 16; ++py)
        for (int px = x + 4; px < x + 4 + width * 20 + 28; ++px) out[py * 640 + px] = Tinted(behind(px, py), complement);
    }
    auto tile = [&](int tx, int ty, int column, int row) {
      for (int dy = 0; dy < 24; ++dy)
        for (int dx = 0; dx < 20; ++dx) {
          uint32_t c = frame_test::PictureAt(column * 20 + dx, row * 24 + dy);
          if (c) out[(ty + dy) * 640 + tx + dx] = c;
        }
    };
    for (int r = 0; r < rows + 2; ++r)
      for (int c = 0; c < width + 2; ++c) {
        const int column = c == 0 ? 0 : c == width + 1 ? 2 : 1;
        const int row = r == 0 ? 0 : r == rows + 1 ? 2 : 1;
        if (column == 1 && row == 1) continue;  // the centre is never drawn
        tile(x + c * 20, y + r * 24, column, row);
      }
    return out;
  }
  // The first differing pixel, or "" when the back buffer shows exactly `want`.
  std::string Compare(const std::vector<uint32_t>& want) {
    Pixels p(Back());
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        if (p.At(x, y) != want[y * 640 + x]) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d) is %06X, want %06X", x, y, p.At(x, y), want[y * 640 + x]);
          return text;
        }
    return "";
  }
};

TEST_F(FramesTest, TilesAndTheTintedCopyBehindLandWhereThePictureSays) {
  Paint(Pattern);
  IFrame frame;
  ASSERT_EQ(frame.Register(40, 30, 3, 2), 1);
  EXPECT_EQ(frame.flags, kFrameVisible);
  EXPECT_EQ(frame.tint_complement, 0xC08080u ^ 0xFFFFFFu);
  DrawAllFrames(16);
  ASSERT_NE(frame.snapshot, nullptr);
  EXPECT_EQ(frame.snapshot->GetWidth(), 3 * 20 + 28);
  EXPECT_EQ(frame.snapshot->GetHeight(), 2 * 24 + 16);
  EXPECT_EQ(Compare(Expected(40, 30, 3, 2, 0x3F7F7F, Pattern, Pattern)), "");

  // The copy is kept: a new picture behind does not show through.
  auto grey = [](int, int) -> uint32_t { return 0x909090; };
  Paint([](int, int) -> uint32_t { return 0x909090; });
  DrawAllFrames(16);
  EXPECT_EQ(Compare(Expected(40, 30, 3, 2, 0x3F7F7F, grey, Pattern)), "");

  // Until the frame is shown again: then it copies what lies behind it now.
  frame.SetVisible(true);
  EXPECT_EQ(frame.snapshot, nullptr);
  Paint([](int, int) -> uint32_t { return 0x909090; });
  DrawAllFrames(16);
  EXPECT_EQ(Compare(Expected(40, 30, 3, 2, 0x3F7F7F, grey, grey)), "");

  // A tint of white means no background: tiles over what is there, nothing captured.
  IFrame plain;
  ASSERT_EQ(plain.Register(300, 200, 4, 1), 1);
  plain.SetTint(0xFFFFFF);
  frame.SetVisible(false);
  Paint(Pattern);
  DrawAllFrames(16);
  EXPECT_EQ(plain.snapshot, nullptr);
  EXPECT_EQ(Compare(Expected(300, 200, 4, 1, 0, Pattern, Pattern)), "");
}

TEST_F(FramesTest, AnEmptyFrameDrawsItsCornersOverA28By16Background) {
  Paint(Pattern);
  IFrame frame;
  ASSERT_EQ(frame.Register(100, 100, 0, 0), 1);
  frame.SetTint(0x808080);
  EXPECT_EQ(frame.Draw(Back()), 0);
  ASSERT_NE(frame.snapshot, nullptr);
  EXPECT_EQ(frame.snapshot->GetWidth(), 28);
  EXPECT_EQ(frame.snapshot->GetHeight(), 16);
  EXPECT_EQ(Compare(Expected(100, 100, 0, 0, 0x7F7F7F, Pattern, Pattern)), "");
}

struct Call {
  IFrame* frame;
  DWORD elapsed;
};
std::vector<Call> g_calls;
int RecordCall(IFrame* frame, IDDSurface*, DWORD elapsed, uintptr_t user) {
  EXPECT_EQ(user, reinterpret_cast<uintptr_t>(frame) + 1);
  g_calls.push_back({frame, elapsed});
  return 1;
}

TEST_F(FramesTest, AllFramesDrawInSlotOrderAndCallbacksRunAlsoForHiddenFrames) {
  g_calls.clear();
  {
    // Registered twice, a frame keeps one slot, which its end clears: all ten are free below.
    IFrame twice;
    ASSERT_EQ(twice.Register(0, 0, 1, 1), 1);
    IFrame** first = twice.slot;
    ASSERT_EQ(twice.Register(20, 0, 2, 1), 1);
    EXPECT_EQ(twice.slot, first);
    EXPECT_EQ(twice.x, 20);
  }
  std::vector<std::unique_ptr<IFrame>> frames;
  for (int i = 0; i < kFrameSlots; ++i) {
    frames.push_back(std::make_unique<IFrame>());
    ASSERT_EQ(frames.back()->Register(10 + 60 * i, 10, 1, 1), 1) << i;
    frames.back()->SetDrawCallback(RecordCall, reinterpret_cast<uintptr_t>(frames.back().get()) + 1);
  }
  IFrame eleventh;
  EXPECT_EQ(eleventh.Register(0, 300, 1, 1), 0);
  EXPECT_EQ(eleventh.slot, nullptr);

  // A freed slot is taken first-free, so the newcomer draws in the old frame's place.
  frames[3].reset();
  IFrame late;
  ASSERT_EQ(late.Register(0, 300, 1, 1), 1);
  late.SetDrawCallback(RecordCall, reinterpret_cast<uintptr_t>(&late) + 1);
  frames[1]->flags |= kFrameHidden;
  frames[2]->SetVisible(false);

  Paint([](int, int) -> uint32_t { return 0; });
  DrawAllFrames(33);
  std::vector<IFrame*> want;
  for (int i = 0; i < kFrameSlots; ++i) want.push_back(i == 3 ? &late : frames[i].get());
  std::vector<IFrame*> got;
  for (const Call& c : g_calls) {
    got.push_back(c.frame);
    EXPECT_EQ(c.elapsed, 33u);
  }
  EXPECT_EQ(got, want);
  // Hidden and invisible frames drew no tiles; the others did.
  Pixels p(Back());
  EXPECT_EQ(p.At(10, 10), frame_test::TileColour(0, 0));
  EXPECT_EQ(p.At(70, 10), 0u);
  EXPECT_EQ(p.At(130, 10), 0u);
  EXPECT_EQ(p.At(0, 300), frame_test::TileColour(0, 0));
}

TEST_F(FramesTest, TheImageLivesFromTheFirstDrawToTheLastFrame) {
  EXPECT_EQ(GetFrameImage(), nullptr);
  auto a = std::make_unique<IFrame>();
  auto b = std::make_unique<IFrame>();
  a->Register(0, 0, 1, 1);
  b->Register(100, 0, 1, 1);
  DrawAllFrames(0);
  ASSERT_NE(GetFrameImage(), nullptr);
  b.reset();
  EXPECT_NE(GetFrameImage(), nullptr);  // a is still registered
  a.reset();
  EXPECT_EQ(GetFrameImage(), nullptr);
  EXPECT_EQ(DD_FindSurface(nullptr, GetPath(PATH_BMP, "frame")), nullptr);

  // Without the picture the draw fails with its line, the callback still runs, and the next
  // draw tries again.
  std::filesystem::remove(dir_.path() / "bmp" / "frame.bmp");
  g_calls.clear();
  IFrame frame;
  frame.Register(0, 0, 1, 1);
  frame.SetDrawCallback(RecordCall, reinterpret_cast<uintptr_t>(&frame) + 1);
  EXPECT_EQ(frame.Render(Back(), 5), E_FAIL);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_NE(Log().find("IFrame::Draw: "), std::string::npos);
  dir_.Write("bmp/frame.bmp", frame_test::FramePicture());
  EXPECT_EQ(frame.Render(Back(), 5), 0);
  EXPECT_NE(GetFrameImage(), nullptr);
}

TEST_F(FramesTest, SkippedBackgroundsAreNeitherTakenNorDrawnForOneRound) {
  Paint(Pattern);
  IFrame frame;
  frame.Register(40, 30, 3, 2);
  SkipFrameBackgrounds();
  DrawAllFrames(0);
  EXPECT_EQ(frame.snapshot, nullptr);
  EXPECT_EQ(Compare(Expected(40, 30, 3, 2, 0, Pattern, Pattern)), "");
  DrawAllFrames(0);
  EXPECT_NE(frame.snapshot, nullptr);
}

TEST_F(FramesTest, AShadowedLineIsTheTextOverItsShadowTwoPixelsDownAndRight) {
  auto black = [](int, int) -> uint32_t { return 0; };
  auto snap = [&] {
    std::vector<uint32_t> out(640 * 480);
    Pixels p(Back());
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) out[y * 640 + x] = p.At(x, y);
    return out;
  };
  Paint(black);
  // Text from data goes through "%s", so its own '%' stays as it is.
  EXPECT_EQ(DrawTextShadow(100, 50, Back(), &GameFont, 20, 0x0000FF, "%s", "%d%s"), 0);
  EXPECT_EQ(Back()->GetTextDC(), nullptr);  // the font is released
  const std::vector<uint32_t> got = snap();
  int red = 0, shadow = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t c = got[y * 640 + x];
      if (c == 0) continue;
      // Four half-width characters in 20-pixel cells, and their shadow two pixels further.
      EXPECT_TRUE(x >= 100 && x < 142 && y >= 50 && y < 72) << x << ", " << y;
      red += c == 0xFF0000;
      shadow += c == 0x101010;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(shadow, 10);

  // The shadow first, in 0x101010 at (x + 2, y + 2), then the text in its colour at (x, y).
  Paint(black);
  LOGFONTA font = GameFont;
  Back()->SetTextMode(TRANSPARENT);
  ASSERT_EQ(Back()->SetFont(&font, 20), 0);
  Back()->SetTextColor(0x101010);
  DrawText(Back(), 102, 52, "%s", "%d%s");
  Back()->SetTextColor(0x0000FF);
  DrawText(Back(), 100, 50, "%s", "%d%s");
  Back()->ReleaseFont();
  EXPECT_TRUE(snap() == got);

  Paint(black);
  EXPECT_EQ(DrawTextShadow(100, 50, Back(), &GameFont, 20, 0x0000FF, "%%d%%s"), 0);
  EXPECT_TRUE(snap() == got);
}

TEST(GameFontTest, IsTheGothicTemplate) {
  EXPECT_EQ(GameFont.lfHeight, 0);
  EXPECT_EQ(GameFont.lfWidth, 0);
  EXPECT_EQ(GameFont.lfWeight, 400);
  EXPECT_EQ(GameFont.lfItalic | GameFont.lfUnderline | GameFont.lfStrikeOut, 0);
  EXPECT_EQ(GameFont.lfCharSet, 128);
  EXPECT_EQ(GameFont.lfQuality, 4);
  EXPECT_STREQ(GameFont.lfFaceName, "ＭＳ ゴシック");
}

}  // namespace
