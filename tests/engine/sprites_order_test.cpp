// The order in which DrawAllSprites draws 2D sprites: its exchange sort by depth, largest first,
// which is no stable sort, so equal depths do not simply keep pool order.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/sprites/sprite.h"
#include "tests/engine/sprites_support.h"
#include "tests/support/display_fixture.h"

namespace {

using namespace win;
using namespace sprites_test;

class SpriteOrderTest : public testing_support::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    InitSpritePool();
    back_ = DD_GetBackBuffer();
    ASSERT_NE(back_, nullptr);
  }
  void TearDown() override {
    ReleaseAllSprites();
    DisplayFixture::TearDown();
  }
  IDDSurface* back_ = nullptr;
};

TEST_F(SpriteOrderTest, TheExchangeSortDecidesBetweenEqualDepths) {
  // Four opaque 4x4 squares on one spot, each its own colour; the one drawn last shows.
  const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  kel::Source src;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "c" + std::to_string(i) + ".bmp";
    const uint32_t c = colours[i];
    dir_.Write("sprite/" + name, tools::WriteBmp24(4, 4, [c](int, int) { return c; }));
    src.images.push_back({name, 0});
    src.parts.push_back(MakePart(i, i + 1, 0, 0, 4, 4, 0, 0));
  }
  WriteKel(dir_, "four.kel", src);
  struct Case {
    float depth[4];
    int shown;  // the sprite drawn last
  };
  // Pool order A B C D. {.2 .2 .2 .5}: D passes A at position 0 and A goes to D's place, so the
  // order is D B C A and A shows, where a stable sort would show C.
  const Case cases[] = {
      {{0.2f, 0.2f, 0.2f, 0.5f}, 0},
      {{0.5f, 0.2f, 0.2f, 0.8f}, 1},
      {{0.2f, 0.5f, 0.2f, 0.5f}, 0},
      {{0.5f, 0.5f, 0.5f, 0.5f}, 3},
      {{0.5f, 0.3f, 0.5f, 0.3f}, 3},
  };
  for (const Case& c : cases) {
    ReleaseAllSprites();
    InitSpritePool();
    for (int i = 0; i < 4; ++i) {
      ISprite* s = CreateSprite("four.kel", 1);
      ASSERT_NE(s, nullptr);
      s->frame = i + 1;
      s->Show(1)->SetScreenPos(20, 20, c.depth[i]);
    }
    back_->Fill(nullptr, 0);
    DrawAllSprites();
    EXPECT_EQ(SurfaceRgb(back_, 21, 21), colours[c.shown]) << c.depth[0] << " " << c.depth[1] << " " << c.depth[2] << " "
                                                      << c.depth[3];
  }
}

TEST(SpriteSort, IsTheExchangeSortForTiesNaNsAndLongLists) {
  // The sort as written out plainly, over short and long lists: few depths and many ties, some
  // more depths, all different, runs already in order or in reverse order, and NaNs (never
  // deeper, nor passed) among zeros of both signs.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 random(7);
  std::vector<std::vector<float>> lists;
  for (int n : {0, 1, 2, 5, 8, 9, 31, 64, 233}) {
    std::vector<float> few, some, distinct, rising, falling, odd;
    for (int k = 0; k < n; ++k) {
      few.push_back(0.1f * static_cast<float>(random() % 4));
      some.push_back(static_cast<float>(random() % 20));
      distinct.push_back(static_cast<float>(random() % 100000) / 100000);
      rising.push_back(static_cast<float>(k / 3));
      falling.push_back(static_cast<float>((n - k) / 2));
      const float kinds[] = {nan, -0.0f, 0.0f, 0.5f, 0.25f};
      odd.push_back(kinds[random() % 5]);
    }
    for (auto* l : {&few, &some, &distinct, &rising, &falling, &odd}) lists.push_back(*l);
  }
  ISprite* pool = GetSpritePool();
  for (const std::vector<float>& depths : lists) {
    const int n = static_cast<int>(depths.size());
    std::vector<ISprite*> want(depths.size()), got(depths.size());
    std::vector<float> want_depth = depths, got_depth = depths;
    for (int k = 0; k < n; ++k) want[k] = got[k] = &pool[k];
    for (int i = 0; i + 1 < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if (want_depth[j] > want_depth[i]) {
          std::swap(want[i], want[j]);
          std::swap(want_depth[i], want_depth[j]);
        }
    SortSpritesByDepth(got.data(), got_depth.data(), n);
    EXPECT_EQ(got, want) << n << " entries";
    for (int k = 0; k < n; ++k) EXPECT_EQ(std::bit_cast<uint32_t>(got_depth[k]), std::bit_cast<uint32_t>(want_depth[k]));
  }
}

}  // namespace
