#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/graphics/surface.h"
#include "tests/support/display_fixture.h"

using namespace win;

namespace {

class TextTest : public testing_support::DisplayFixture {};

LOGFONTA GothicTemplate() {
  LOGFONTA font;
  std::memset(&font, 0, sizeof font);
  font.lfWeight = 400;
  font.lfCharSet = 128;  // Shift-JIS
  font.lfQuality = 4;    // antialiased
  std::strcpy(font.lfFaceName, "ＭＳ ゴシック");
  return font;
}

struct Ink {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int count = 0;
};

// The bounding box of every pixel that is not black, within [x0, x1).
Ink InkIn(IDDSurface* s, int x0, int x1) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  Ink ink;
  if (FAILED(s->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr))) return ink;
  for (int y = 0; y < static_cast<int>(desc.dwHeight); ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch;
    for (int x = x0; x < x1 && x < static_cast<int>(desc.dwWidth); ++x) {
      const uint8_t* p = row + x * 4;
      if (p[0] | p[1] | p[2]) {
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x + 1);
        ink.bottom = std::max(ink.bottom, y + 1);
        ++ink.count;
      }
    }
  }
  s->Unlock(nullptr);
  return ink;
}

}  // namespace

TEST_F(TextTest, ShiftJisLinesLandInTheirCells) {
  const std::string line = "Ab漢字";  // two half-width and two full-width characters
  for (int height : {16, 20}) {
    SCOPED_TRACE(height);
    IDDSurface* s = nullptr;
    ASSERT_EQ(DD_CreateSurface(200, 60, 0, &s), 0);
    s->Fill(nullptr, 0);
    LOGFONTA font = GothicTemplate();
    ASSERT_EQ(s->SetFont(&font, height), 0);
    SIZE extent = {0, 0};
    ASSERT_TRUE(s->GetTextExtent(line.c_str(), &extent));
    EXPECT_EQ(extent.cx, 2 * (height / 2) + 2 * height);
    EXPECT_EQ(extent.cy, height);

    const int x = 10, y = 20;
    ASSERT_EQ(DrawText(s, x, y, "%s", line.c_str()), 1);
    ASSERT_EQ(s->ReleaseFont(), 0);  // the surface can be read once its device context is back
    // Every character's ink starts inside its own cell, and nothing lies outside the line's cells.
    const int cells[5] = {x, x + height / 2, x + 2 * (height / 2), x + 2 * (height / 2) + height,
                          x + 2 * (height / 2) + 2 * height};
    Ink all = InkIn(s, 0, 200);
    EXPECT_GE(all.left, x);
    EXPECT_LE(all.right, cells[4]);
    EXPECT_GE(all.top, y);
    EXPECT_LE(all.bottom, y + height);
    for (int c = 0; c < 4; ++c) {
      Ink ink = InkIn(s, cells[c], cells[c + 1]);
      EXPECT_GT(ink.count, 0) << "character " << c;
    }
    EXPECT_EQ(DrawText(s, 0, 0, "%s", "x"), 0);  // no font held
    EXPECT_EQ(DrawText(s, 0, 0, "%s", ""), 1);   // nothing to draw
    s->Release();
  }
  EXPECT_NE(Log().find("ddlib:DrawText: Select Font."), std::string::npos);
}
