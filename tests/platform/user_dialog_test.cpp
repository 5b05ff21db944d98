// Dialogs, controls, message boxes, menus, accelerators and the program's resources, driven on
// the headless backend as a player would: clicks and drags injected into the dialog's window
// from the modal loop's hook.
#include <functional>

#include "platform/codepage/codepage.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "platform/user/resource.h"
#include "platform/user/shell.h"
#include "tests/platform/user_test_support.h"
#include "tests/support/golden.h"
#include "tests/support/not_implemented.h"

namespace user_test {
namespace {

// Resource sources are UTF-8 (the tests' own literals are code page 932).
const char* const kSource = reinterpret_cast<const char*>(u8R"res(
# A dialog of every control the programs use.
dialog 500 "設定" 300 200
  font 12 "MS UI Gothic"
  checkbox 10 "ﾌﾙｽｸﾘｰﾝ" 10 10 150 16
  radio 11 "CD-DA(&A)" 10 30 100 16 group
  radio 12 "PCM(&P)" 10 50 100 16
  trackbar 13 10 80 200 30 ticks
  progress 14 10 120 200 12
  edit 15 "" 10 140 200 30 multiline readonly
  default 1 "OK" 220 170 70 24
  button 2 "ｷｬﾝｾﾙ" 140 170 70 24
end
dialog 502 "list" 200 120
  listview 30 0 0 200 100 editlabels
  default 1 "OK" 120 100 70 20
end
dialog 501 "modeless" 100 50
  visible
  text 20 "hello" 0 0 100 20 center
end
menu 600
  popup "ファイル(&F)"
    popup "ロード(&L)"
      item 700 "00"
      item 701 "01" grayed
    end
    separator
    item 702 "終了(&Q)\tALT+F4"
  end
  popup "設定(&C)"
    item 703 "文書スキップ(&M)\tF3" checked
  end
end
accelerators 800
  key F3 703
  key F4 702 alt
  key I 704 ctrl
  key F5 701
end
strings
  1 "ひとつ"
  2 "two"
end
icon 900 2 2
  colour . none
  colour r FF0000
  row ".r"
  row "r."
end
bitmap 901 3 1
  gradient 000000 FFFFFF
end
)res");

class DialogTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    win::resource::Clear();
    ASSERT_TRUE(win::resource::Register(kSource, "test.res"));
  }
  void TearDown() override {
    win::user::SetModalHook(nullptr);
    win::user::SetMessageBoxPolicy(nullptr);
    win::resource::Clear();
    UserTest::TearDown();
  }

  // The backend window of a top-level window: the one whose client origin it shows.
  platform::BackendWindow BackendOf(HWND top) {
    POINT o{0, 0};
    ClientToScreen(top, &o);
    int bar = GetMenu(top) ? GetSystemMetrics(SM_CYMENU) : 0;
    for (platform::BackendWindow b : backend_->Windows()) {
      auto st = backend_->Window(b);
      if (st.open && st.desc.x == o.x && st.desc.y == o.y - bar) return b;
    }
    return 0;
  }
  // A point of a control in its top-level window's backend coordinates.
  POINT BackendPoint(HWND control, int dx, int dy) {
    RECT r;
    GetWindowRect(control, &r);
    HWND top = control;
    while (GetParent(top) && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
    POINT o{0, 0};
    ClientToScreen(top, &o);
    return POINT{r.left + dx - o.x, r.top + dy - o.y};
  }
  void MouseAt(platform::InputKind kind, HWND control, int dx, int dy) {
    HWND top = control;
    while (GetWindowLongA(top, GWL_STYLE) & WS_CHILD) top = GetParent(top);
    POINT p = BackendPoint(control, dx, dy);
    Inject(kind, BackendOf(top), p.x, p.y);
  }
  void ClickAt(HWND control, int dx = 5, int dy = 5) {
    MouseAt(platform::InputKind::MouseMove, control, dx, dy);
    MouseAt(platform::InputKind::MouseDown, control, dx, dy);
    MouseAt(platform::InputKind::MouseUp, control, dx, dy);
  }
  void KeyPress(HWND top, uint32_t vk) {
    Key(platform::InputKind::KeyDown, BackendOf(top), vk);
    Key(platform::InputKind::KeyUp, BackendOf(top), vk);
  }
};

// What the dialog procedure of dialog 500 saw.
struct Seen {
  std::vector<std::pair<int, int>> commands;  // id, code
  std::vector<std::pair<int, int>> scrolls;   // code, position
  LPARAM init_param = 0;
};
Seen* g_seen = nullptr;

INT_PTR SettingsProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG:
      g_seen->init_param = l;
      SendDlgItemMessageA(h, 13, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
      SendDlgItemMessageA(h, 13, TBM_SETTICFREQ, 10, 0);
      SendDlgItemMessageA(h, 13, TBM_SETPOS, TRUE, 50);
      CheckRadioButton(h, 11, 12, 12);
      return TRUE;
    case WM_COMMAND:
      g_seen->commands.push_back({LOWORD(w), HIWORD(w)});
      if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)
        EndDialog(h, LOWORD(w) == IDOK ? 100 + static_cast<int>(SendDlgItemMessageA(h, 13, TBM_GETPOS, 0, 0)) : 0);
      return TRUE;
    case WM_HSCROLL:
      EXPECT_EQ(reinterpret_cast<HWND>(l), GetDlgItem(h, 13));
      g_seen->scrolls.push_back({LOWORD(w), HIWORD(w)});
      return TRUE;
    default:
      return FALSE;
  }
}

TEST_F(DialogTest, ModalDialogIsDrivenByClicksAndDragsWhileTheOwnersTimersRun) {
  HWND owner = Popup(0, 0, 640, 480);
  SetTimer(owner, 7, 50, nullptr);
  Seen seen;
  g_seen = &seen;
  int step = 0;
  bool owner_disabled_inside = false;
  win::user::SetModalHook([&](HWND dlg) {
    owner_disabled_inside = !IsWindowEnabled(owner);
    HWND track = GetDlgItem(dlg, 13);
    switch (step++) {
      case 0:
        // A check box and the other radio button, clicked.
        ClickAt(GetDlgItem(dlg, 10));
        ClickAt(GetDlgItem(dlg, 11));
        break;
      case 1: {
        EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dlg, 11), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(dlg, 12), BST_UNCHECKED);
        // The thumb (at 50, the middle) dragged to the right end and let go there.
        RECT r;
        GetClientRect(track, &r);
        int mid = r.right / 2;
        MouseAt(platform::InputKind::MouseMove, track, mid, 10);
        MouseAt(platform::InputKind::MouseDown, track, mid, 10);
        MouseAt(platform::InputKind::MouseMove, track, mid + 40, 10);
        MouseAt(platform::InputKind::MouseMove, track, r.right + 30, 10);
        MouseAt(platform::InputKind::MouseUp, track, r.right + 30, 10);
        break;
      }
      case 2:
        // Time passes for the owner's timer.
        backend_->AdvanceClock(200'000);
        break;
      case 3:
        ClickAt(GetDlgItem(dlg, IDOK));
        break;
      default:
        ADD_FAILURE() << "the dialog should have ended";
        EndDialog(dlg, -5);
    }
  });
  backend_->FreezeClock();
  Clear();
  INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(500), owner, SettingsProc, 1234);
  g_seen = nullptr;
  EXPECT_EQ(result, 200);
  EXPECT_EQ(seen.init_param, 1234);
  EXPECT_EQ(seen.commands, (std::vector<std::pair<int, int>>{{10, BN_CLICKED}, {11, BN_CLICKED}, {IDOK, BN_CLICKED}}));
  ASSERT_GE(seen.scrolls.size(), 3u);
  // Tracking while dragging, the position and the end when let go.
  for (size_t i = 0; i + 2 < seen.scrolls.size(); ++i) EXPECT_EQ(seen.scrolls[i].first, TB_THUMBTRACK);
  EXPECT_EQ(seen.scrolls[seen.scrolls.size() - 3].second, 100);
  EXPECT_EQ(seen.scrolls[seen.scrolls.size() - 2], std::make_pair(static_cast<int>(TB_THUMBPOSITION), 100));
  EXPECT_EQ(seen.scrolls.back().first, TB_ENDTRACK);
  EXPECT_TRUE(owner_disabled_inside);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(Log(owner, {WM_TIMER}).empty());
}

TEST_F(DialogTest, KeysOfTheDialogAndTheQuitThatEndsItsLoop) {
  Seen seen;
  g_seen = &seen;
  // Escape is IDCANCEL; the dialog has no owner.
  win::user::SetModalHook([&](HWND dlg) { KeyPress(dlg, VK_ESCAPE); });
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(500), nullptr, SettingsProc, 0), 0);
  // Enter is the default button; Space clicks the focused check box after a Tab.
  seen = Seen();
  int step = 0;
  win::user::SetModalHook([&](HWND dlg) {
    if (step++ == 0) {
      SetFocus(GetDlgItem(dlg, 10));
      KeyPress(dlg, VK_SPACE);
    } else {
      KeyPress(dlg, VK_RETURN);
    }
  });
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(500), nullptr, SettingsProc, 0), 150);
  EXPECT_EQ(seen.commands.front(), std::make_pair(10, static_cast<int>(BN_CLICKED)));
  // A quit that arrives ends the loop and stays for the program's loop.
  win::user::SetModalHook([&](HWND) { PostQuitMessage(3); });
  DialogBoxParamA(nullptr, MAKEINTRESOURCEA(500), nullptr, SettingsProc, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  g_seen = nullptr;
  // A template that does not exist.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(499), nullptr, SettingsProc, 0), -1);
}

TEST_F(DialogTest, ControlsKeepTheirValuesAndTheDialogShowsThem) {
  HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(500), nullptr, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  Keep(dlg);
  EXPECT_FALSE(IsWindowVisible(dlg));
  // Progress bars take 32-bit ranges and clamp.
  HWND progress = GetDlgItem(dlg, 14);
  SendMessageA(progress, PBM_SETRANGE32, 0, 3'000'000);
  EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 1'500'000, 0), 0);
  EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 4'000'000, 0), 1'500'000);
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 3'000'000);
  // Trackbars clamp to their range.
  HWND track = GetDlgItem(dlg, 13);
  SendMessageA(track, TBM_SETRANGE, TRUE, MAKELPARAM(1, 4));
  SendMessageA(track, TBM_SETPOS, TRUE, 9);
  EXPECT_EQ(SendMessageA(track, TBM_GETPOS, 0, 0), 4);
  // Texts of items.
  EXPECT_TRUE(SetDlgItemTextA(dlg, 15, "line one\r\nline two"));
  char text[64];
  EXPECT_EQ(GetDlgItemTextA(dlg, 15, text, sizeof text), 18u);
  SetDlgItemInt(dlg, 15, static_cast<UINT>(-42), TRUE);
  BOOL ok = FALSE;
  EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, 15, &ok, TRUE)), -42);
  EXPECT_TRUE(ok);
  EXPECT_EQ(GetDlgItem(dlg, 99), nullptr);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dlg, 13)), 13);

  // Shown, the dialog's window composes the controls' pictures: a checked box shows its mark.
  ShowWindow(dlg, SW_SHOW);
  Pump();
  platform::BackendWindow bw = BackendOf(dlg);
  ASSERT_NE(bw, 0u);
  auto box_pixels = [&] {
    platform::PixelImage f = backend_->Window(bw).frame;
    POINT p = BackendPoint(GetDlgItem(dlg, 10), 0, 0);
    std::vector<uint32_t> out;
    for (int y = 2; y < 14; ++y)
      for (int x = 2; x < 11; ++x) out.push_back(f.view().ReadArgb(p.x + x, p.y + y));
    return out;
  };
  EXPECT_EQ(backend_->Window(bw).frame.view().ReadArgb(1, 1), 0xFFF0F0F0u);  // the face colour
  std::vector<uint32_t> unchecked = box_pixels();
  CheckDlgButton(dlg, 10, BST_CHECKED);
  Pump();
  EXPECT_NE(box_pixels(), unchecked);
  CheckDlgButton(dlg, 10, BST_UNCHECKED);
  Pump();
  EXPECT_EQ(box_pixels(), unchecked);

  // A modeless dialog whose template says so shows itself; disabled controls take no clicks.
  HWND shown = Keep(CreateDialogParamA(nullptr, "#501", nullptr, nullptr, 0));
  EXPECT_TRUE(IsWindowVisible(shown));
}

// What the list's parent heard: the label edits (row, text or "<cancelled>") and the refusals.
struct ListSeen {
  std::vector<std::pair<int, std::string>> ended;
  int begun = 0;
  bool refuse = false;
  int commands = 0;
};
ListSeen* g_list = nullptr;

INT_PTR ListProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(h, 30);
      char var[] = "Var", name[] = "Name";
      LVCOLUMNA c{LVCF_TEXT | LVCF_WIDTH, 0, 50, var, 0, 0};
      EXPECT_EQ(SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&c)), 0);
      c.pszText = name;
      c.cx = 120;
      EXPECT_EQ(SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&c)), 1);
      for (int i = 0; i < 30; ++i) {
        std::string value = std::to_string(i * 10), label = "name" + std::to_string(i);
        LVITEMA item{LVIF_TEXT, i, 0, 0, 0, value.data(), 0, 0, 0};
        EXPECT_EQ(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), i);
        item.iSubItem = 1;
        item.pszText = label.data();
        SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMLVDISPINFOA*>(l);
      EXPECT_EQ(static_cast<int>(w), 30);
      if (n->hdr.code == LVN_BEGINLABELEDITA) {
        ++g_list->begun;
        SetWindowLongPtrA(h, DWLP_MSGRESULT, g_list->refuse);
        return TRUE;
      }
      if (n->hdr.code == LVN_ENDLABELEDITA) {
        g_list->ended.push_back({n->item.iItem, n->item.pszText ? n->item.pszText : "<cancelled>"});
        // Digits only are kept.
        bool digits = n->item.pszText && *n->item.pszText &&
                      std::string(n->item.pszText).find_first_not_of("0123456789") == std::string::npos;
        SetWindowLongPtrA(h, DWLP_MSGRESULT, digits);
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      ++g_list->commands;
      if (LOWORD(w) == IDOK) EndDialog(h, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

std::string ListText(HWND list, int row, int column) {
  char text[64] = {};
  LVITEMA item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

TEST_F(DialogTest, ListViewShowsRowsAndEditsALabelInPlace) {
  ListSeen seen;
  g_list = &seen;
  int step = 0;
  HWND edit = nullptr;
  win::user::SetModalHook([&](HWND dlg) {
    HWND list = GetDlgItem(dlg, 30);
    const int row_height = 16;  // well inside a row of the 12-pixel font
    // A step that failed would leave the loop waiting for input that never comes.
    if (HasFatalFailure()) step = 99;
    switch (step++) {
      case 0: {
        EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 30);
        EXPECT_EQ(ListText(list, 3, 0), "30");
        EXPECT_EQ(ListText(list, 3, 1), "name3");
        EXPECT_EQ(ListText(list, 3, 5), "");
        EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), 120);
        // Not all rows fit: the wheel scrolls, and a row made visible comes into view.
        const int page = static_cast<int>(SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0));
        EXPECT_GT(page, 2);
        EXPECT_LT(page, 30);
        SendMessageA(list, LVM_ENSUREVISIBLE, 29, 0);
        EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 30 - page);
        SendMessageA(list, LVM_ENSUREVISIBLE, 0, 0);
        EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 0);
        // A click selects the second row (below the header); a second click on its label edits.
        ClickAt(list, 10, row_height * 2 + 8);
        break;
      }
      case 1:
        EXPECT_GE(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
        // The header, the rows shown, the selected one marked and the bar of the rows' place.
        EXPECT_TRUE(testing_support::MatchesGolden(testing_support::Picture::Copy(backend_->Window(BackendOf(dlg)).frame.view()),
                                                   "platform/list_view"));
        EXPECT_EQ(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0), 0);
        ClickAt(list, 10, row_height * 2 + 8);
        break;
      case 2: {
        const int selected = static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(seen.begun, 1);
        char text[16] = {};
        GetWindowTextA(edit, text, sizeof text);
        EXPECT_EQ(text, ListText(list, selected, 0));
        // Typed over, and Return ends the edit (not the dialog).
        SetWindowTextA(edit, "");
        Text(BackendOf(dlg), "70000");
        KeyPress(dlg, VK_RETURN);
        break;
      }
      case 3: {
        ASSERT_EQ(seen.ended.size(), 1u);
        EXPECT_EQ(seen.ended[0].second, "70000");
        EXPECT_EQ(ListText(list, seen.ended[0].first, 0), "70000");
        EXPECT_EQ(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0), 0);
        EXPECT_FALSE(IsWindow(edit));
        EXPECT_EQ(seen.commands, 0);
        // F2 edits the selected row; Escape cancels and keeps the text.
        KeyPress(dlg, VK_F2);
        break;
      }
      case 4:
        edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0));
        ASSERT_NE(edit, nullptr);
        Text(BackendOf(dlg), "5");
        KeyPress(dlg, VK_ESCAPE);
        break;
      case 5: {
        ASSERT_EQ(seen.ended.size(), 2u);
        EXPECT_EQ(seen.ended[1].second, "<cancelled>");
        EXPECT_EQ(ListText(list, seen.ended[0].first, 0), "70000");
        // A text the parent does not take stays out; the parent may refuse to edit at all.
        HWND box = reinterpret_cast<HWND>(SendMessageA(list, LVM_EDITLABELA, 4, 0));
        ASSERT_NE(box, nullptr);
        SetWindowTextA(box, "abc");
        SetFocus(GetDlgItem(dlg, IDOK));  // leaving the box ends the edit with its text
        EXPECT_EQ(seen.ended.back(), std::make_pair(4, std::string("abc")));
        EXPECT_EQ(ListText(list, 4, 0), "40");
        seen.refuse = true;
        EXPECT_EQ(SendMessageA(list, LVM_EDITLABELA, 5, 0), 0);
        EXPECT_EQ(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0), 0);
        EXPECT_EQ(SendMessageA(list, LVM_DELETEALLITEMS, 0, 0), TRUE);
        EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
        EndDialog(dlg, IDOK);
        break;
      }
      default:
        EndDialog(dlg, -5);
    }
  });
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(502), nullptr, ListProc, 0), IDOK);
  EXPECT_EQ(step, 6);
  g_list = nullptr;
}

// A control's procedure can be put behind another one, with data of the window's own.
LRESULT g_previous_seen = 0;
WNDPROC g_previous = nullptr;
LRESULT Subclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_MOUSEMOVE) g_previous_seen = GetWindowLongPtrA(h, GWLP_USERDATA);
  return CallWindowProcA(g_previous, h, m, w, l);
}

TEST_F(DialogTest, SubclassedControlsStillWorkAndDisabledOnesTakeNoClick) {
  Seen seen;
  g_seen = &seen;
  int step = 0;
  win::user::SetModalHook([&](HWND dlg) {
    HWND check = GetDlgItem(dlg, 10);
    if (step++ == 0) {
      g_previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(check, GWLP_WNDPROC));
      SetWindowLongPtrA(check, GWLP_USERDATA, 77);
      SetWindowLongPtrA(check, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass));
      EnableWindow(GetDlgItem(dlg, 11), FALSE);
      ClickAt(check);
      ClickAt(GetDlgItem(dlg, 11));
    } else {
      EXPECT_EQ(IsDlgButtonChecked(dlg, 10), BST_CHECKED);
      EXPECT_EQ(IsDlgButtonChecked(dlg, 11), BST_UNCHECKED);
      EndDialog(dlg, 1);
    }
  });
  DialogBoxParamA(nullptr, MAKEINTRESOURCEA(500), nullptr, SettingsProc, 0);
  g_seen = nullptr;
  EXPECT_EQ(g_previous_seen, 77);
  EXPECT_EQ(seen.commands, (std::vector<std::pair<int, int>>{{10, BN_CLICKED}}));
}

TEST_F(DialogTest, MessageBoxesByPolicyAndByKeys) {
  std::vector<win::user::MessageBoxRequest> asked;
  win::user::SetMessageBoxPolicy([&](const win::user::MessageBoxRequest& r) {
    asked.push_back(r);
    return IDYES;
  });
  HWND owner = Popup(0, 0, 200, 200);
  EXPECT_EQ(MessageBoxA(owner, "quit?", "confirm", MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2), IDYES);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, owner);
  EXPECT_EQ(asked[0].text, "quit?");
  EXPECT_EQ(asked[0].type, MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2);

  // Shown: Enter takes the default button, the second one with MB_DEFBUTTON2.
  win::user::SetMessageBoxPolicy(nullptr);
  win::user::SetModalHook([&](HWND box) { KeyPress(box, VK_RETURN); });
  EXPECT_EQ(MessageBoxA(owner, "quit?", "confirm", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "error", "title", MB_OK | MB_ICONERROR), IDOK);
  // Escape answers a lone OK and is ignored by Yes/No (the hook then clicks Yes).
  int tries = 0;
  win::user::SetModalHook([&](HWND box) {
    if (tries++ == 0) {
      KeyPress(box, VK_ESCAPE);
    } else {
      ClickAt(GetDlgItem(box, IDYES));
    }
  });
  EXPECT_EQ(MessageBoxA(owner, "really?", "confirm", MB_YESNO | MB_ICONEXCLAMATION), IDYES);
  EXPECT_GE(tries, 2);
  win::user::SetModalHook([&](HWND box) { KeyPress(box, VK_ESCAPE); });
  EXPECT_EQ(MessageBoxA(owner, "note", "info", MB_OK), IDOK);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(DialogTest, ABoxKeepsItsDefaultButtonsFocusWhenActivatedAgain) {
  // The program loses the activation and gets it back (the player looked at another window):
  // Return still takes "No", the default, not the first button.
  HWND owner = Popup(0, 0, 200, 200);
  int step = 0;
  win::user::SetModalHook([&](HWND box) {
    switch (step++) {
      case 0:
        EXPECT_EQ(GetFocus(), GetDlgItem(box, IDNO));
        Inject(platform::InputKind::FocusLost, BackendOf(box));
        break;
      case 1:
        EXPECT_EQ(GetFocus(), nullptr);
        Inject(platform::InputKind::FocusGained, BackendOf(box));
        break;
      case 2:
        EXPECT_EQ(GetFocus(), GetDlgItem(box, IDNO));
        KeyPress(box, VK_RETURN);
        break;
      default:
        EndDialog(box, -5);
    }
  });
  EXPECT_EQ(MessageBoxA(owner, "quit?", "confirm", MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(step, 3);
}

TEST_F(DialogTest, ResourceTextsAndTheirErrors) {
  char text[8];
  EXPECT_EQ(LoadStringA(nullptr, 2, text, sizeof text), 3);
  EXPECT_STREQ(text, "two");
  // A cut keeps whole double-byte characters: "ひとつ" in five bytes is "ひと".
  EXPECT_EQ(LoadStringA(nullptr, 1, text, 6), 4);
  EXPECT_STREQ(text, "ひと");
  EXPECT_EQ(LoadStringA(nullptr, 3, text, sizeof text), 0);

  const win::resource::Picture* icon = win::resource::FindIcon(900);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->argb.view().ReadArgb(0, 0) >> 24, 0u);
  EXPECT_EQ(icon->argb.view().ReadArgb(1, 0), 0xFFFF0000u);
  HICON h = LoadIconA(nullptr, MAKEINTRESOURCEA(900));
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(LoadIconA(nullptr, "#900"), h);
  const win::resource::Picture* bar = win::resource::FindBitmap(901);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->argb.view().ReadArgb(0, 0), 0xFF000000u);
  EXPECT_EQ(bar->argb.view().ReadArgb(1, 0), 0xFF808080u);
  EXPECT_EQ(bar->argb.view().ReadArgb(2, 0), 0xFFFFFFFFu);

  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"dialog 1 \"a\" 10 10\n  button 1 \"b 0 0 1 1\nend\n", "t.res:2: a text is not closed"},
      {"dialog 1 \"a\" 10 10\n  button 1 \"b\" 0 0 1\nend\n", "t.res:2: a control is: button"},
      {"dialog 1 \"a\" 10 10\n  text 1 \"b\" 0 0 1 1 bold\nend\n", "t.res:2: unknown control flag \"bold\""},
      {"menu 1\n  item 2 \"x\"\n", "t.res:2: the menu has no end"},
      {"accelerators 1\n  key F13 5\nend\n", "t.res:2: unknown key \"F13\""},
      {"icon 1 2 2\n  colour a 000000\n  row \"aa\"\nend\n", "t.res:4: the picture has 1 rows, not 2"},
      {"icon 1 2 1\n  row \"ab\"\nend\n", "t.res:2: no colour for 'a'"},
      {"strings\n  70000 \"x\"\nend\n", "t.res:2: a number was expected, not \"70000\""},
      {"strings\n  1 \"\xF0\x9F\x98\x80\"\nend\n", "outside code page 932"},
      {"sound 1\n", "t.res:1: unknown resource \"sound\""},
  };
  for (const Case& c : cases) {
    win::resource::Resources out;
    std::string error;
    EXPECT_FALSE(win::resource::Parse(c.source, "t.res", &out, &error)) << c.source;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_FALSE(win::resource::Register("dialog 1\n", "bad.res"));
  EXPECT_NE(win::resource::FindDialog(500), nullptr);
}

TEST_F(DialogTest, MenuStatesAndAccelerators) {
  HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(600));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  HMENU file = GetSubMenu(menu, 0);
  HMENU load = GetSubMenu(file, 0);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuItemID(file, 1), 0u);   // the separator
  EXPECT_EQ(GetMenuItemID(file, 2), 702u);
  EXPECT_EQ(GetMenuState(menu, 701, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(GetMenuState(menu, 703, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(GetMenuState(menu, 999, MF_BYCOMMAND), static_cast<UINT>(-1));
  // The previous states come back; a popup is enabled and grayed by position.
  EXPECT_EQ(EnableMenuItem(menu, 701, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(CheckMenuItem(menu, 703, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(EnableMenuItem(file, 0, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(GetMenuState(file, 0, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
  EXPECT_TRUE(ModifyMenuA(menu, 700, MF_BYCOMMAND | MF_STRING, 700, "00 saved"));
  char text[32];
  GetMenuStringA(menu, 700, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "00 saved");

  // Accelerators send their command after the menu's set-up; a grayed item sends nothing.
  HWND main = Keep(CreateWindowExA(0, kClass, "main", WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 10, 200, 200,
                                   nullptr, nullptr, nullptr, nullptr));
  SetMenu(main, menu);
  EnableMenuItem(menu, 701, MF_BYCOMMAND | MF_GRAYED);
  HACCEL accel = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(800));
  ASSERT_NE(accel, nullptr);
  platform::BackendWindow bw = BackendOf(main);
  auto translated = [&](uint32_t vk, std::vector<uint32_t> held = {}) {
    Clear();
    for (uint32_t k : held) Key(platform::InputKind::KeyDown, bw, k);
    Key(platform::InputKind::KeyDown, bw, vk);
    int hits = 0;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (TranslateAcceleratorA(main, accel, &m)) {
        ++hits;
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    Key(platform::InputKind::KeyUp, bw, vk);
    for (uint32_t k : held) Key(platform::InputKind::KeyUp, bw, k);
    Drain();
    std::vector<std::pair<UINT, WPARAM>> out;
    for (const Record& r : Log(main, {WM_COMMAND, WM_INITMENU, WM_INITMENUPOPUP})) out.push_back({r.message, r.wparam});
    return std::make_pair(hits, out);
  };
  auto [f3_hits, f3] = translated(VK_F3);
  EXPECT_EQ(f3_hits, 1);
  ASSERT_EQ(f3.size(), 3u);
  EXPECT_EQ(f3[0].first, WM_INITMENU);
  EXPECT_EQ(f3[1], std::make_pair(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(GetSubMenu(menu, 1))));
  EXPECT_EQ(f3[2], std::make_pair(WM_COMMAND, MAKEWPARAM(703, 1)));
  auto [f5_hits, f5] = translated(VK_F5);
  EXPECT_EQ(f5_hits, 1);
  EXPECT_EQ(f5.back().first, WM_INITMENUPOPUP);  // grayed: no command
  auto [ctrl_i_hits, ctrl_i] = translated('I', {VK_CONTROL});
  EXPECT_EQ(ctrl_i.back(), std::make_pair(WM_COMMAND, MAKEWPARAM(704, 1)));
  auto [plain_i_hits, plain_i] = translated('I');
  EXPECT_EQ(plain_i_hits, 0);  // without Ctrl it is no accelerator
  auto [alt_f4_hits, alt_f4] = translated(VK_F4, {VK_MENU});
  EXPECT_EQ(alt_f4.back(), std::make_pair(WM_COMMAND, MAKEWPARAM(702, 1)));
  DestroyAcceleratorTable(accel);
}

TEST_F(DialogTest, TheMenuBarOpensAPopupAndItsItemPostsTheCommand) {
  HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(600));
  HWND main = Keep(CreateWindowExA(0, kClass, "main", WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 10, 400, 300,
                                   nullptr, menu, nullptr, nullptr));
  platform::BackendWindow bw = BackendOf(main);
  ASSERT_NE(bw, 0u);
  RECT client;
  GetClientRect(main, &client);
  // The backend window shows the bar's rows above the client area.
  EXPECT_EQ(backend_->Window(bw).desc.height, client.bottom + GetSystemMetrics(SM_CYMENU));
  // The game's window shows what it presented; the bar is drawn over the rows above.
  Clear();
  int step = 0;
  win::user::SetModalHook([&](HWND) {
    switch (step++) {
      case 0: {
        // The File popup under the bar.
        Inject(platform::InputKind::MouseMove, bw, 5, 5);
        platform::PixelImage f = backend_->Window(bw).frame;
        EXPECT_EQ(f.view().ReadArgb(2, 25), 0xFFFFFFFFu);  // the popup's white
        // Resting on the Load item opens its popup; Down and Enter choose its first item.
        Inject(platform::InputKind::MouseMove, bw, 30, 28);
        break;
      }
      case 1:
        KeyPress(main, VK_DOWN);
        KeyPress(main, VK_RETURN);
        break;
      default:
        ADD_FAILURE() << "the menu should have closed";
        KeyPress(main, VK_ESCAPE);
    }
  });
  // A press on the first bar item (ファイル) opens its popup, whose first item is the Load popup.
  Inject(platform::InputKind::MouseMove, bw, 5, 5);
  Inject(platform::InputKind::MouseDown, bw, 5, 5);
  Inject(platform::InputKind::MouseUp, bw, 5, 5);
  std::vector<MSG> taken = Pump();
  std::vector<UINT> order = Messages(main, {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND});
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], WM_INITMENU);
  EXPECT_EQ(order[1], WM_ENTERMENULOOP);
  EXPECT_EQ(order[2], WM_INITMENUPOPUP);
  // The item chosen: the Load popup's first item, 700, sent after the loop ended.
  std::vector<Record> commands = Log(main, {WM_COMMAND});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wparam, MAKEWPARAM(700, 0));
  auto exit_at = std::find(order.begin(), order.end(), WM_EXITMENULOOP);
  auto command_at = std::find(order.begin(), order.end(), WM_COMMAND);
  EXPECT_LT(exit_at, command_at);
}

TEST_F(DialogTest, ShellOpensWebAndMailLinksOnly) {
  EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "https://example.invalid/", nullptr, nullptr,
                                                     SW_SHOWNORMAL)),
            32);
  EXPECT_GT(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, nullptr, "mailto:support@example.invalid", nullptr,
                                                     nullptr, SW_SHOWNORMAL)),
            32);
  {
    testing_support::ExpectNotImplemented file("user: ShellExecuteA of a file");
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "/bin/sh", nullptr, nullptr, SW_SHOWNORMAL)),
              SE_ERR_NOASSOC);
  }
  EXPECT_EQ(backend_->opened_urls(),
            (std::vector<std::string>{"https://example.invalid/", "mailto:support@example.invalid"}));
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right, backend_->Screen().width);
  EXPECT_EQ(ImmAssociateContext(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace user_test
