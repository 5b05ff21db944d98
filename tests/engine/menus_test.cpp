// Popup menus driven by mouse input through the headless backend on the test clock: the events
// in order, hover and its glow, presses that wander off their item, the scroll arrows with their
// repeat, placement, refusal, callbacks that delete their menu, and notices.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/frames/frames.h"
#include "engine/frames/menus.h"
#include "engine/graphics/display.h"
#include "platform/kernel/time.h"
#include "tests/engine/frame_picture.h"
#include "tests/support/display_fixture.h"

using namespace win;
using frame_test::Pixels;
using K = platform::InputKind;

namespace {

struct Event {
  int event;
  int hover;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& e) { return out << "{" << e.event << ", " << e.hover << "}"; }

std::vector<Event> g_events;
// Answers an event in place of the default 1 when it returns true.
std::function<bool(IMenu*, int, int*)> g_answer;

int Record(IMenu* menu, int event, int zero, uintptr_t) {
  EXPECT_EQ(zero, 0);
  g_events.push_back({event, menu->hover});
  int result = 1;
  if (g_answer && g_answer(menu, event, &result)) return result;
  return result;
}

class MenusTest : public testing_support::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    dir_.Write("bmp/frame.bmp", frame_test::FramePicture());
    backend_->FreezeClock();
    // The cursors are the program's resources, found through the main window's instance.
    SetWindowLongPtrA(window_, GWLP_HINSTANCE, static_cast<LONG_PTR>(0x400000));
    bw_ = backend_->Windows().back();
    g_events.clear();
    g_answer = nullptr;
    Pump();
    Paint(0);
  }
  void TearDown() override {
    g_answer = nullptr;
    for (IMenu* m : menus_) IMenu::Delete(m);
    menus_.clear();
    DisplayFixture::TearDown();
  }

  // A menu the fixture deletes at the end (unless the test let it go first).
  IMenu* Make(int x, int y, int width, int rows, std::vector<IMenuItem> items) {
    IMenu* m = IMenu::New(window_, x, y, width, rows, static_cast<int>(items.size()), items.data(), Record);
    if (m) menus_.push_back(m);
    return m;
  }
  void Forget(IMenu* m) { std::erase(menus_, m); }

  void Send(K kind, int x, int y, int button = 0) {
    platform::InputEvent e;
    e.kind = kind;
    e.window = bw_;
    e.x = x;
    e.y = y;
    e.button = button;
    backend_->Inject(e);
    Pump();
  }
  void Move(int x, int y) { Send(K::MouseMove, x, y); }
  void Click(int x, int y, int button = 0) {
    Send(K::MouseDown, x, y, button);
    Send(K::MouseUp, x, y, button);
  }
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  void Tick(int ms) {
    backend_->AdvanceClock(static_cast<uint64_t>(ms) * 1000);
    Pump();
  }
  void Paint(uint32_t colour) {
    Pixels(DD_GetBackBuffer()).FillWith([colour](int, int) { return colour; });
  }
  uint32_t At(int x, int y) { return Pixels(DD_GetBackBuffer()).At(x, y); }
  static RECT ChildRect(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    POINT tl = {r.left, r.top}, br = {r.right, r.bottom};
    ScreenToClient(GetParent(child), &tl);
    ScreenToClient(GetParent(child), &br);
    return RECT{tl.x, tl.y, br.x, br.y};
  }
  std::vector<Event> Take() { return std::exchange(g_events, {}); }

  platform::BackendWindow bw_ = 0;
  std::vector<IMenu*> menus_;
};

// A 10-character menu at (100, 100): five tiles, rows from (120, 124), 24 pixels each.
constexpr int kLeft = 100, kTop = 100;
constexpr int RowY(int row) { return kTop + 24 + 24 * row + 12; }
constexpr int kRowX = kLeft + 20 + 30;

TEST_F(MenusTest, AClickSendsItsEventsInOrderAndDrawingFramesIt) {
  IMenu* menu = Make(kLeft, kTop, 10, -1, {IMenuItem("one"), IMenuItem("two"), IMenuItem("three")});
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Take(), (std::vector<Event>{{0, -1}}));
  EXPECT_EQ(GetFocus(), menu->item_window);
  EXPECT_TRUE(IsWindowVisible(menu->item_window));
  EXPECT_EQ(menu->up_arrow, nullptr);  // everything fits

  Move(kRowX, RowY(1));
  EXPECT_EQ(Take(), (std::vector<Event>{{7, 1}}));
  EXPECT_EQ(GetCapture(), menu->item_window);
  EXPECT_EQ(backend_->cursor(), platform::CursorShape::Hand);

  // The release puts the cursor back where it is; the fresh move finds the same item.
  Click(kRowX, RowY(1));
  EXPECT_EQ(Take(), (std::vector<Event>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(menu->left_pressed, -1);
  Click(kRowX, RowY(1), 1);
  EXPECT_EQ(Take(), (std::vector<Event>{{4, 1}, {5, 1}, {6, 1}}));
  EXPECT_EQ(menu->right_pressed, -1);

  DrawAllFrames(0);
  EXPECT_EQ(Take(), (std::vector<Event>{{8, 1}, {9, 1}}));

  // Leaving the rows lets the mouse go.
  Move(kRowX, 400);
  EXPECT_EQ(Take(), (std::vector<Event>{{7, -1}}));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(backend_->cursor(), platform::CursorShape::Arrow);
  Click(kRowX, 400);
  EXPECT_TRUE(Take().empty());
}

TEST_F(MenusTest, TheHoveredRowGlowsInAPulseOf1500Ms) {
  IMenu* menu = Make(kLeft, kTop, 10, -1, {IMenuItem("one"), IMenuItem("two", 0, 0x00FF00), IMenuItem("three")});
  ASSERT_NE(menu, nullptr);
  // Right of the texts, inside the rows.
  const int gx = kLeft + 20 + 95;
  auto glow = [&](int row) { return At(gx, RowY(row)); };

  DrawAllFrames(0);
  EXPECT_EQ(glow(0), 0u);
  EXPECT_EQ(glow(1), 0u);
  Move(kRowX, RowY(1));
  struct Step {
    DWORD elapsed;
    uint32_t want;
  };
  // 0xC04040 is a COLORREF: blue 0xC0, green and red 0x40.
  // Phase 300 (and 1200): factor (cos 72° + 1) / 2 = 0.6545, bytes 0x40 → 0x29, 0xC0 → 0x7D.
  for (Step s : {Step{0, 0x4040C0}, Step{750, 0}, Step{450, 0x29297D}, Step{300, 0x4040C0}, Step{300, 0x29297D}}) {
    DrawAllFrames(s.elapsed);
    EXPECT_EQ(glow(1), s.want) << menu->pulse_time;
    EXPECT_EQ(glow(0), 0u);
  }
  // Another item starts the pulse again, in the highlight colour set.
  IMenu::SetHighlight(menu, 0x0000FF);
  Move(kRowX, RowY(2));
  DrawAllFrames(0);
  EXPECT_EQ(glow(2), 0xFF0000u);
  EXPECT_EQ(glow(1), 0u);

  // Texts: white shadowed text, or the item's colour, from two pixels below the row's top.
  bool white = false, green = false;
  for (int y = RowY(0) - 12; y < RowY(0) + 12; ++y)
    for (int x = kLeft + 20; x < kLeft + 60; ++x) white |= At(x, y) == 0xFFFFFF;
  for (int y = RowY(1) - 12; y < RowY(1) + 12; ++y)
    for (int x = kLeft + 20; x < kLeft + 60; ++x) green |= At(x, y) == 0x00FF00;
  EXPECT_TRUE(white);
  EXPECT_TRUE(green);
  ASSERT_NE(menu->items[0].surface, nullptr);
  EXPECT_EQ(menu->items[0].surface->GetWidth(), 3 * 10 + 2);  // 10 pixels a byte at height 20
  EXPECT_EQ(menu->items[0].surface->GetHeight(), 22);
}

TEST_F(MenusTest, DisabledItemsAndPressesOffTheirItemSendNoClick) {
  IMenu* menu = Make(kLeft, kTop, 10, -1, {IMenuItem("a"), IMenuItem("b"), IMenuItem("c", kMenuItemDisabled, 0xFFFFFF)});
  ASSERT_NE(menu, nullptr);
  Take();

  Move(kRowX, RowY(2));
  EXPECT_EQ(menu->hover, -1);
  EXPECT_EQ(backend_->cursor(), platform::CursorShape::Arrow);
  Click(kRowX, RowY(2));
  EXPECT_EQ(Take(), (std::vector<Event>{{1, -1}, {2, -1}}));

  // Down on item 0, up on item 1: the hover is off while the press is held elsewhere.
  Move(kRowX, RowY(0));
  Send(K::MouseDown, kRowX, RowY(0));
  Move(kRowX, RowY(1));
  EXPECT_EQ(menu->hover, -1);
  Send(K::MouseUp, kRowX, RowY(1));
  EXPECT_EQ(Take(), (std::vector<Event>{{7, 0}, {1, 0}, {7, -1}, {2, -1}, {7, 1}}));

  // A refused change keeps the old highlight.
  g_answer = [](IMenu*, int event, int* result) {
    if (event != 7) return false;
    *result = 0;
    return true;
  };
  Move(kRowX, RowY(0));
  EXPECT_EQ(menu->hover, 1);
  EXPECT_EQ(menu->previous_hover, 1);
  g_answer = nullptr;

  // With the menu's no-hover flag nothing can be hovered.
  menu->flags |= kMenuNoHover;
  Move(kRowX, RowY(0));
  EXPECT_EQ(menu->hover, -1);
}

TEST_F(MenusTest, AHeldArrowScrollsAtOnceThenAfter500MsThenEvery50Ms) {
  std::vector<IMenuItem> items;
  const char* texts[] = {"0", "1", "2", "3", "4", "5"};
  for (const char* t : texts) items.emplace_back(t);
  IMenu* menu = Make(kLeft, kTop, 10, 2, items);
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->up_arrow, nullptr);
  ASSERT_NE(menu->down_arrow, nullptr);
  const RECT up = ChildRect(menu->up_arrow), down = ChildRect(menu->down_arrow);
  EXPECT_EQ(up.left, kLeft + 5 * 20 + 36);
  EXPECT_EQ(up.top, kTop + 16);
  EXPECT_EQ(down.top, kTop + 50);
  EXPECT_EQ(up.right - up.left, 26);
  EXPECT_EQ(up.bottom - up.top, 32);
  auto state = [](HWND arrow) { return GetWindowLongA(arrow, kArrowWordState); };
  EXPECT_EQ(state(menu->up_arrow), 2);
  EXPECT_EQ(state(menu->down_arrow), 0);

  const int dx = down.left + 13, dy = down.top + 16;
  Move(dx, dy);
  EXPECT_EQ(backend_->cursor(), platform::CursorShape::Hand);  // the class cursor
  Send(K::MouseDown, dx, dy);
  EXPECT_EQ(menu->scroll_top, 1);
  EXPECT_EQ(state(menu->down_arrow), 1);
  EXPECT_EQ(state(menu->up_arrow), 0);
  EXPECT_EQ(GetCapture(), menu->down_arrow);
  struct Step {
    int ms;
    int top;
  };
  for (Step s : {Step{499, 1}, Step{1, 2}, Step{49, 2}, Step{1, 3}, Step{50, 4}, Step{1000, 4}}) {
    Tick(s.ms);
    EXPECT_EQ(menu->scroll_top, s.top) << s.ms;
  }
  // At the end the arrow is disabled and lets the mouse go.
  EXPECT_EQ(state(menu->down_arrow), 2);
  EXPECT_EQ(GetCapture(), nullptr);
  Send(K::MouseUp, dx, dy);
  EXPECT_EQ(state(menu->down_arrow), 2);

  // The arrows show the cells of their states, the rows the items from the scroll top.
  DrawAllFrames(0);
  EXPECT_EQ(At(kLeft + 100 + 25 + 35, kTop + 12 + 19), frame_test::ArrowColour(0, 0));
  EXPECT_EQ(At(kLeft + 100 + 25 + 35, kTop + 50 + 19), frame_test::ArrowColour(2, 1));
  EXPECT_EQ(menu->items[4].surface != nullptr, true);
  EXPECT_EQ(menu->items[3].surface, nullptr);

  // Held off the arrow it waits; back on it the repeat starts over at 500 ms.
  const int ux = up.left + 13, uy = up.top + 16;
  Move(ux, uy);
  Send(K::MouseDown, ux, uy);
  EXPECT_EQ(menu->scroll_top, 3);
  EXPECT_EQ(state(menu->down_arrow), 0);
  Move(ux + 100, uy);
  EXPECT_EQ(state(menu->up_arrow), 0);
  Tick(1000);
  EXPECT_EQ(menu->scroll_top, 3);
  Move(ux, uy);
  EXPECT_EQ(state(menu->up_arrow), 1);
  Tick(499);
  EXPECT_EQ(menu->scroll_top, 3);
  Tick(1);
  EXPECT_EQ(menu->scroll_top, 2);
  Send(K::MouseUp, ux, uy);
  EXPECT_EQ(state(menu->up_arrow), 0);
  EXPECT_EQ(GetCapture(), nullptr);
  Tick(1000);
  EXPECT_EQ(menu->scroll_top, 2);

  // A row after scrolling names the item shown there.
  Move(kRowX, RowY(1));
  EXPECT_EQ(menu->hover, 3);
}

struct Placement {
  int x, y, width, rows;
  std::vector<const char*> texts;
  int frame_x, frame_y, tiles, frame_rows;
  bool arrows;
};

TEST_F(MenusTest, PlacementCentresAndClampsByTheCharacterCount) {
  const Placement cases[] = {
      // x below 0 centres by chars / 2 tiles, though the frame gets (chars + 1) / 2.
      {-1, 100, 11, -1, {"a"}, 250, 100, 6, 1, false},
      // At the right edge: the longest text, 8 bytes, makes 10 characters.
      {640, 0, -1, 1, {"メニュー"}, 500, 0, 5, 1, false},
      {-1, -1, 0, 0, {"abcdef", "ab", nullptr}, 260, 180, 4, 3, false},
      // The battle screen's command list.
      {32, 340, 54, 3, {"a", "b", "c"}, 32, 340, 27, 3, false},
      {600, 10, 11, 2, {"a", "b", "c", "d", "e"}, 500, 10, 6, 2, true},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.frame_x);
    std::vector<IMenuItem> items;
    for (const char* t : c.texts) items.emplace_back(t);
    IMenu* menu = Make(c.x, c.y, c.width, c.rows, items);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->frame.x, c.frame_x);
    EXPECT_EQ(menu->frame.y, c.frame_y);
    EXPECT_EQ(menu->frame.width, c.tiles);
    EXPECT_EQ(menu->frame.rows, c.frame_rows);
    const RECT r = ChildRect(menu->item_window);
    EXPECT_EQ(r.left, c.frame_x + 20);
    EXPECT_EQ(r.top, c.frame_y + 24);
    EXPECT_EQ(r.right - r.left, c.tiles * 20);
    EXPECT_EQ(r.bottom - r.top, c.frame_rows * 24);
    EXPECT_EQ(menu->up_arrow != nullptr, c.arrows);
    if (c.arrows) {
      EXPECT_EQ(ChildRect(menu->down_arrow).left, c.frame_x + c.tiles * 20 + 36);
    }
    Forget(menu);
    IMenu::Delete(menu);
  }
}

TEST_F(MenusTest, StringsBecomePlainWhiteItems) {
  const char* strings[] = {"はい", "いいえ", nullptr};
  IMenu* menu = new IMenu();
  ASSERT_EQ(menu->CreateFromStrings(window_, -1, -1, 0, 0, strings, Record), 1);
  ASSERT_EQ(menu->item_count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(menu->items[i].text, strings[i]);  // the pointers, not copies
    EXPECT_EQ(menu->items[i].flags, 0u);
    EXPECT_EQ(menu->items[i].colour, 0xFFFFFFu);
    EXPECT_EQ(menu->items[i].extra, 0);
  }
  EXPECT_EQ(menu->frame.width, (6 + 2 + 1) / 2);
  IMenu::Delete(menu);
}

TEST_F(MenusTest, ARejectedMenuLeavesNothingBehind) {
  IMenuItem item("x");
  EXPECT_EQ(IMenu::New(window_, 0, 0, 4, 1, 1, &item, nullptr), nullptr);

  HWND made = nullptr;
  g_answer = [&](IMenu* m, int event, int* result) {
    if (event != 0) return false;
    made = m->item_window;
    *result = 0;
    return true;
  };
  std::vector<IMenuItem> items(8, IMenuItem("row"));
  EXPECT_EQ(Make(0, 0, 4, 2, items), nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(IsWindow(made));
  g_answer = nullptr;
  // Every frame slot is free again.
  std::vector<std::unique_ptr<IFrame>> frames;
  for (int i = 0; i < kFrameSlots; ++i) {
    frames.push_back(std::make_unique<IFrame>());
    EXPECT_EQ(frames.back()->Register(0, 0, 1, 1), 1);
  }
  // A full registry does not stop a menu: it takes the mouse but is never drawn.
  IMenu* menu = Make(kLeft, kTop, 10, -1, {IMenuItem("a")});
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->frame.slot, nullptr);
  Take();
  Move(kRowX, RowY(0));
  EXPECT_EQ(Take(), (std::vector<Event>{{7, 0}}));
  DrawAllFrames(0);
  EXPECT_TRUE(Take().empty());
}

TEST_F(MenusTest, ACallbackMayDeleteItsOwnMenuAtAClickOrBeforeDrawing) {
  IMenu* a = Make(kLeft, kTop, 10, -1, {IMenuItem("a"), IMenuItem("b")});
  IMenu* b = Make(300, 300, 10, -1, {IMenuItem("c")});
  IMenu* c = Make(300, 50, 10, -1, {IMenuItem("d")});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  const HWND a_window = a->item_window;
  g_answer = [&](IMenu* m, int event, int* result) {
    if (!((m == a && event == 3) || (m == b && event == 8))) return false;
    Forget(m);
    IMenu::Delete(m);
    *result = 0;
    return true;
  };
  Take();
  Move(kRowX, RowY(1));
  Click(kRowX, RowY(1));
  EXPECT_EQ(Take(), (std::vector<Event>{{7, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_FALSE(IsWindow(a_window));
  EXPECT_EQ(GetCapture(), nullptr);
  // b goes in its event 8; c, in the slot after it, still draws in the same round.
  DrawAllFrames(0);
  EXPECT_EQ(Take(), (std::vector<Event>{{8, -1}, {8, -1}, {9, -1}}));
  EXPECT_EQ(menus_, std::vector<IMenu*>{c});
}

TEST_F(MenusTest, ADisabledMenuIsHiddenAndTakesNoMouseButStillDraws) {
  IMenu* menu = Make(kLeft, kTop, 10, -1, {IMenuItem("a"), IMenuItem("b")});
  ASSERT_NE(menu, nullptr);
  Move(kRowX, RowY(0));
  Send(K::MouseDown, kRowX, RowY(0));
  Take();
  IMenu::Enable(menu, 0);
  EXPECT_EQ(menu->hover, -1);
  EXPECT_EQ(menu->left_pressed, -1);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(menu->frame.IsVisible());
  EXPECT_FALSE(IsWindowEnabled(menu->item_window));
  Send(K::MouseUp, kRowX, RowY(0));
  Move(kRowX, RowY(1));
  EXPECT_TRUE(Take().empty());
  DrawAllFrames(0);
  EXPECT_EQ(Take(), (std::vector<Event>{{8, -1}, {9, -1}}));

  IMenu::Enable(menu, 1);
  EXPECT_TRUE(menu->frame.IsVisible());
  Move(kRowX, RowY(0));
  EXPECT_EQ(Take(), (std::vector<Event>{{7, 0}}));
}

TEST_F(MenusTest, ANoticeClosesAtItsTimeAlsoWhenTheClockWraps) {
  // 100 ms before the millisecond clock wraps; the close time lies after it.
  backend_->SetClock((0x100000000ull - 100) * 1000);
  ASSERT_EQ(timeGetTime(), 0xFFFFFF9Cu);
  IMenu* notice = ShowNotice(window_, -1, -1, "お知らせ", 500);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->close_time, 400u);
  EXPECT_EQ(notice->frame.x, (640 - (10 / 2 + 2) * 20) / 2);
  EXPECT_EQ(notice->frame.y, (480 - 3 * 24) / 2);
  const HWND window = notice->item_window;
  // Its one item is disabled: nothing to hover.
  Move(notice->frame.x + 30, notice->frame.y + 36);
  EXPECT_EQ(notice->hover, -1);
  DrawAllFrames(0);
  EXPECT_TRUE(IsWindow(window));
  Tick(499);
  DrawAllFrames(0);
  EXPECT_TRUE(IsWindow(window));
  Tick(1);
  DrawAllFrames(0);  // the first frame drawn at its close time
  EXPECT_FALSE(IsWindow(window));

  IMenu* lasting = ShowNotice(window_, 10, 10, "ずっと", 0);
  ASSERT_NE(lasting, nullptr);
  EXPECT_EQ(lasting->close_time, 0u);
  Tick(100000);
  DrawAllFrames(0);
  EXPECT_TRUE(IsWindow(lasting->item_window));
  IMenu::Delete(lasting);
}

TEST_F(MenusTest, ANoticeKeepsWholeCharactersWithin79Bytes) {
  struct Case {
    std::string text;
    size_t kept;
  };
  const Case cases[] = {
      {std::string(78, 'a') + "あ", 78},  // the double-byte character would need bytes 78 and 79
      {std::string(77, 'a') + "あ", 79},
      {std::string(90, 'a'), 79},
      {std::string(3, 'a') + "\x82", 3},  // a lead byte without its trail byte
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IMenu* notice = ShowNotice(window_, -1, -1, c.text.c_str(), 0);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(std::string(notice->items[0].text), c.text.substr(0, c.kept));
    EXPECT_EQ(notice->frame.width, static_cast<int>(c.kept + 2 + 1) / 2);
    IMenu::Delete(notice);
  }
}

}  // namespace
