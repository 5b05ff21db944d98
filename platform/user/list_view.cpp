// The list view in report view: a header of columns over rows of texts, one selected row,
// scrolling, and the in-place edit box of an item's label.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/controls_internal.h"
#include "platform/user/dialog.h"
#include "platform/user/draw.h"

namespace win::user::detail {

namespace {

// Keeps the columns and rows of each list window in a ListViewData and turns messages into changes
// of that state, redraws and notifications to the parent. ListViewProc is the entry: it edits the
// state directly or through helpers such as Select, ScrollTo and SetText, then invalidates the
// window so that a later WM_PAINT draws it with PaintList. CellRect and RowAt use the same
// geometry, so painting, clicks and the label's edit box agree on where a row lies. Notifications
// go out through SendMessageA, so the parent's handler runs before the sender continues and may
// send messages back to the list.
struct Column {
  std::string title;
  int width = 60;
  int fmt = LVCFMT_LEFT;
};

// A row may hold fewer texts than there are columns; TextAt reads the missing ones as empty. The
// selected and focused bits in state mirror ListViewData::selected, and Select keeps the two in
// step.
struct Row {
  std::vector<std::string> texts;  // the item's text, then its subitems' (grown as set)
  UINT state = 0;
  LPARAM param = 0;
};

// ScrollTo keeps top between 0 and MaxTop. selected is a row index or -1, and it is shifted when
// rows are inserted or deleted before it. edit and edit_row are set together when an edit starts
// and cleared together when it ends.
struct ListViewData : ControlData {
  std::vector<Column> columns;
  std::vector<Row> rows;
  HFONT font = nullptr;
  DWORD ex_style = 0;
  int top = 0;        // the first row shown
  int selected = -1;  // the one selected row
  bool focused = false;
  // The label being edited: its edit box, row and the box's own procedure.
  HWND edit = nullptr;
  int edit_row = -1;
  // Stays set after an edit ends, because LabelEditProc still forwards the messages the box
  // receives while it is being destroyed.
  WNDPROC edit_previous = nullptr;
};

std::shared_ptr<ListViewData> ListOf(HWND h) { return Data<ListViewData>(h); }

HFONT FontOf(const ListViewData& d) { return d.font ? d.font : draw::DefaultFont(); }
// Four pixels of padding go with the text: a line height of 13 gives rows of 17 and, two pixels
// taller, a header of 19.
int RowHeight(const ListViewData& d) { return draw::LineHeight(FontOf(d)) + 4; }
int HeaderHeight(const ListViewData& d) { return RowHeight(d) + 2; }

// Counts whole rows below the header. With a client height of 200, a header of 19 and rows of 17,
// 181 / 17 gives 10. The minimum of 1 keeps paging by key moving even in a window too small for
// one row.
int PerPage(HWND h, const ListViewData& d) {
  RECT r;
  GetClientRect(h, &r);
  return std::max(1, static_cast<int>((r.bottom - r.top - HeaderHeight(d)) / RowHeight(d)));
}

// The largest top that still fills the page: 40 rows at 10 per page give 30. It is 0 when all rows
// fit.
int MaxTop(HWND h, const ListViewData& d) { return std::max(0, static_cast<int>(d.rows.size()) - PerPage(h, d)); }

// Clamps first, so callers may pass an out-of-range row, or the current top to have it corrected
// after the row count or window size changed. It redraws only if top really moves.
void ScrollTo(HWND h, ListViewData& d, int top) {
  top = std::clamp(top, 0, MaxTop(h, d));
  if (top != d.top) {
    d.top = top;
    InvalidateRect(h, nullptr, FALSE);
  }
}

// Scrolls as little as possible. With top 0 and 10 rows per page, row 15 gives a top of 6, which
// puts it last on the page; a row above the page becomes the first one.
void EnsureVisible(HWND h, ListViewData& d, int row) {
  if (row < d.top)
    ScrollTo(h, d, row);
  else if (row >= d.top + PerPage(h, d))
    ScrollTo(h, d, row - PerPage(h, d) + 1);
}

std::string TextAt(const ListViewData& d, int row, int column) {
  if (row < 0 || row >= static_cast<int>(d.rows.size())) return "";
  const Row& r = d.rows[static_cast<size_t>(row)];
  return column >= 0 && column < static_cast<int>(r.texts.size()) ? r.texts[static_cast<size_t>(column)] : "";
}

// Grows the row up to the column asked for, leaving empty texts between: setting column 3 of a row
// with one text makes four, with 1 and 2 empty. A null text is stored as empty.
void SetText(Row& r, int column, const char* text) {
  if (column < 0) return;
  if (static_cast<int>(r.texts.size()) <= column) r.texts.resize(static_cast<size_t>(column) + 1);
  r.texts[static_cast<size_t>(column)] = text ? text : "";
}

// The text with its '&' shown as it stands (a label would take it for a mnemonic).
std::string Plain(const std::string& text) {
  // "R&D" becomes "R&&D", which the label code draws as "R&D".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

// The rectangle of a row's cell in the client area (columns from the left edge, no scrolling
// sideways).
RECT CellRect(const ListViewData& d, int row, int column) {
  // The left edge is the sum of the widths before the column, and a column past the last gets
  // width 0. Rows above top get a y above the header's lower edge, so callers scroll first. With a
  // header of 19, rows of 17 and top 1, row 3 starts at 19 + 2 * 17 = 53.
  int x = 0;
  for (int c = 0; c < column && c < static_cast<int>(d.columns.size()); ++c) x += d.columns[static_cast<size_t>(c)].width;
  int width = column < static_cast<int>(d.columns.size()) ? d.columns[static_cast<size_t>(column)].width : 0;
  int y = HeaderHeight(d) + (row - d.top) * RowHeight(d);
  return RECT{x, y, x + width, y + RowHeight(d)};
}

// Moves the single selection, with -1 for none. Choosing the row already selected does nothing, so
// the parent is not notified twice for it.
void Select(HWND h, ListViewData& d, int row) {
  if (row == d.selected) return;
  const int old = d.selected;
  // The old index is checked against the rows before it is used, as is the new one below.
  if (old >= 0 && old < static_cast<int>(d.rows.size())) d.rows[static_cast<size_t>(old)].state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
  d.selected = row;
  if (row >= 0 && row < static_cast<int>(d.rows.size())) d.rows[static_cast<size_t>(row)].state |= LVIS_SELECTED | LVIS_FOCUSED;
  InvalidateRect(h, nullptr, FALSE);
  // Only gaining a selection is reported; clearing it redraws the list without a notification.
  if (row < 0) return;
  NMLISTVIEW n{};
  n.hdr = NMHDR{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), LVN_ITEMCHANGED};
  n.iItem = row;
  n.uNewState = LVIS_SELECTED | LVIS_FOCUSED;
  n.uChanged = LVIF_STATE;
  SendMessageA(GetParent(h), WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&n));
}

void PaintList(HWND h, HDC dc, const ListViewData& d) {
  RECT r;
  GetClientRect(h, &r);
  const bool enabled = IsWindowEnabled(h);
  HFONT font = FontOf(d);
  draw::Fill(dc, r, enabled ? draw::kWindow : draw::kFace);
  // The header.
  const int header = HeaderHeight(d);
  int x = 0;
  for (const Column& c : d.columns) {
    RECT cell{x, 0, x + c.width, header};
    draw::Fill(dc, cell, draw::kFace);
    draw::Edge(dc, cell, true);
    draw::DrawLabel(dc, font, Plain(c.title), RECT{cell.left + 4, 1, cell.right - 4, header - 1}, draw::Align::Left,
                    draw::kText);
    x += c.width;
  }
  // x is now the total width of the columns. The rest of the header strip is filled here, and the
  // row code below uses x again as the right end of full-row marks and grid lines.
  if (x < r.right) draw::Fill(dc, RECT{x, 0, r.right, header}, draw::kFace);
  // The rows shown.
  const int rows = static_cast<int>(d.rows.size());
  for (int row = d.top; row < rows; ++row) {
    RECT line = CellRect(d, row, 0);
    // Stops at the first row wholly below the client area, so a row cut off by the bottom edge is
    // still drawn although PerPage does not count it.
    if (line.top >= r.bottom) break;
    const bool selected = row == d.selected;
    if (selected) {
      // The whole row with the full-row style, else the item's cell alone.
      RECT mark = (d.ex_style & LVS_EX_FULLROWSELECT) ? RECT{0, line.top, std::max<int>(x, 1), line.bottom} : line;
      draw::Fill(dc, mark, d.focused ? draw::kHighlight : draw::kFace);
    }
    for (int c = 0; c < static_cast<int>(d.columns.size()); ++c) {
      RECT cell = CellRect(d, row, c);
      const bool marked = selected && (c == 0 || (d.ex_style & LVS_EX_FULLROWSELECT));
      // Disabled wins over selected. The highlight text colour is used only with focus, matching
      // the mark, which falls back to the face colour without it.
      const COLORREF ink = !enabled ? draw::kGrayText : marked && d.focused ? draw::kHighlightText : draw::kText;
      // The low two bits of the format hold the alignment; other format flags are masked off
      // before the comparison.
      const int fmt = d.columns[static_cast<size_t>(c)].fmt & 3;
      const draw::Align align = fmt == LVCFMT_RIGHT ? draw::Align::Right : fmt == LVCFMT_CENTER ? draw::Align::Center : draw::Align::Left;
      draw::DrawLabel(dc, font, Plain(TextAt(d, row, c)), RECT{cell.left + 4, cell.top, cell.right - 4, cell.bottom},
                      align, ink);
      if (d.ex_style & LVS_EX_GRIDLINES) draw::Line(dc, cell.right - 1, cell.top, cell.right - 1, cell.bottom, draw::kShadow);
    }
    if (d.ex_style & LVS_EX_GRIDLINES) draw::Line(dc, 0, line.bottom - 1, x, line.bottom - 1, draw::kShadow);
  }
  // A thin bar at the right tells where the rows shown stand among all.
  const int page = PerPage(h, d);
  if (rows > page) {
    // The bar's length is to the track as the page is to all rows, but at least 8 pixels so that
    // it stays visible. With a track of 200, 10 rows per page and 40 rows, the length is 50; at
    // top 15 it starts 150 * 15 / 30 = 75 below the header, and at top 30 it ends at the bottom.
    const int track = r.bottom - header;
    const int length = std::max(8, track * page / rows);
    const int at = header + (track - length) * d.top / std::max(1, rows - page);
    draw::Fill(dc, RECT{r.right - 5, header, r.right, r.bottom}, draw::kFace);
    draw::Fill(dc, RECT{r.right - 4, at, r.right - 1, at + length}, draw::kShadow);
  }
  // Drawn last so that fills, marks and the bar cannot cover the border.
  draw::Frame(dc, r, draw::kShadow);
}

// Returns the parent's answer: BeginEdit takes nonzero as a refusal, EndEdit as leave to store the
// text.
LRESULT Notify(HWND h, NMLVDISPINFOA& n) {
  return SendMessageA(GetParent(h), WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&n));
}

// Ends the label edit: with the box's text (commit) or without (cancelled).
void EndEdit(HWND h, bool commit) {
  // The shared_ptr keeps the state alive through the notification and the destruction of the box
  // below. With no edit open the call does nothing, so callers need not test first.
  auto d = ListOf(h);
  if (!d || !d->edit) return;
  HWND edit = d->edit;
  const int row = d->edit_row;
  // Forgotten first: the notification and the box's going cannot end it twice.
  d->edit = nullptr;
  d->edit_row = -1;
  // The text is read before the parent is told and before the box goes. It holds at most 263
  // characters and the terminator.
  char text[264] = {};
  GetWindowTextA(edit, text, sizeof text);
  NMLVDISPINFOA n{};
  n.hdr = NMHDR{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), LVN_ENDLABELEDITA};
  n.item.mask = LVIF_TEXT;
  n.item.iItem = row;
  n.item.pszText = commit ? text : nullptr;
  n.item.cchTextMax = sizeof text;
  // Asked while the box still exists; once it is destroyed, nothing would show that the focus has
  // to go back to the list.
  const bool had_focus = GetFocus() == edit;
  // The new label is stored only if the parent agrees. The row is checked again because the
  // parent's handler may have removed rows.
  if (Notify(h, n) && commit && row >= 0 && row < static_cast<int>(d->rows.size()))
    SetText(d->rows[static_cast<size_t>(row)], 0, text);
  DestroyWindow(edit);
  if (had_focus && IsWindow(h)) SetFocus(h);
  InvalidateRect(h, nullptr, FALSE);
}

// Stands in front of the edit box's own procedure. Enter commits, Escape cancels and losing the
// focus commits; everything else is passed on.
LRESULT LabelEditProc(HWND edit, UINT m, WPARAM w, LPARAM l) {
  HWND list = GetParent(edit);
  auto d = ListOf(list);
  WNDPROC previous = d ? d->edit_previous : nullptr;
  if (!previous) return DefWindowProcA(edit, m, w, l);
  switch (m) {
    // Claims all keys, so that a dialog does not take Enter and Escape for its default and cancel
    // buttons.
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (w == VK_RETURN || w == VK_ESCAPE) {
        if (d->edit == edit) EndEdit(list, w == VK_RETURN);
        return 0;
      }
      break;
    // The characters that belong to the Enter and Escape key presses are swallowed, so the box
    // never handles them as typed text.
    case WM_CHAR:
      if (w == '\r' || w == 0x1B) return 0;
      break;
    case WM_KILLFOCUS: {
      // The box's own procedure handles the loss of focus first, since EndEdit destroys the box.
      // The test that follows skips a box whose edit has already been ended.
      LRESULT r = CallWindowProcA(previous, edit, m, w, l);
      if (d->edit == edit) EndEdit(list, true);
      return r;
    }
    default:
      break;
  }
  return CallWindowProcA(previous, edit, m, w, l);
}

// Opens the edit box over the label of a row and returns it, or null if the row does not exist,
// there are no columns, the parent refuses or the box cannot be created. An edit already open is
// committed first, as the state has room for one.
HWND BeginEdit(HWND h, ListViewData& d, int row) {
  if (d.edit) EndEdit(h, true);
  if (row < 0 || row >= static_cast<int>(d.rows.size()) || d.columns.empty()) return nullptr;
  NMLVDISPINFOA n{};
  n.hdr = NMHDR{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), LVN_BEGINLABELEDITA};
  n.item.mask = LVIF_TEXT;
  n.item.iItem = row;
  // A copy, because the notification structure wants a writable pointer. What the parent writes
  // there is not used: the box is filled from the row itself.
  std::string text = TextAt(d, row, 0);
  n.item.pszText = text.data();
  if (Notify(h, n)) return nullptr;  // the parent refused
  // Must come before CellRect, whose result depends on top.
  EnsureVisible(h, d, row);
  Select(h, d, row);
  RECT cell = CellRect(d, row, 0);
  HWND edit = CreateWindowExA(0, WC_EDITA, TextAt(d, row, 0).c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_LEFT,
                              cell.left, cell.top, std::max<int>(cell.right - cell.left, 40), cell.bottom - cell.top, h,
                              nullptr, nullptr, nullptr);
  if (!edit) return nullptr;
  SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(d)), FALSE);
  // The old procedure is saved before the new one is installed, since LabelEditProc can forward
  // nothing without it. The focus moves last, once edit and edit_row describe the box.
  d.edit_previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(edit, GWLP_WNDPROC));
  SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LabelEditProc));
  d.edit = edit;
  d.edit_row = row;
  SetFocus(edit);
  return edit;
}

// The inverse of CellRect's vertical part: with a header of 19, rows of 17 and top 1, y = 53 gives
// 1 + 34 / 17 = 3. The header and the space below the last row give -1.
int RowAt(const ListViewData& d, int y) {
  if (y < HeaderHeight(d)) return -1;
  int row = d.top + (y - HeaderHeight(d)) / RowHeight(d);
  return row < static_cast<int>(d.rows.size()) ? row : -1;
}

// Copies at most cchTextMax - 1 characters and always terminates them; the result is the number
// copied. A text of 10 characters in a buffer of 8 yields 7.
LRESULT ItemText(const ListViewData& d, int row, LVITEMA* item) {
  if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
  std::string t = TextAt(d, row, item->iSubItem);
  size_t n = std::min(t.size(), static_cast<size_t>(item->cchTextMax - 1));
  t.copy(item->pszText, n);
  item->pszText[n] = '\0';
  return static_cast<LRESULT>(n);
}

}  // namespace

LRESULT ListViewProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto d = StateOf<ListViewData>(h, m);
  if (m == WM_NCCREATE) return TRUE;
  if (!d) return DefWindowProcA(h, m, w, l);
  if (RedrawOnFocusOrEnable(h, m, d->focused)) return 0;
  const int count = static_cast<int>(d->rows.size());
  switch (m) {
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(w);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case LVM_GETITEMCOUNT:
      return count;
    case LVM_INSERTCOLUMNA: {
      const auto* c = reinterpret_cast<const LVCOLUMNA*>(l);
      if (!c) return -1;
      Column col;
      if (c->mask & LVCF_TEXT) col.title = c->pszText ? c->pszText : "";
      if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
      if (c->mask & LVCF_FMT) col.fmt = c->fmt;
      const int at = std::clamp(static_cast<int>(w), 0, static_cast<int>(d->columns.size()));
      d->columns.insert(d->columns.begin() + at, col);
      InvalidateRect(h, nullptr, FALSE);
      return at;
    }
    case LVM_GETCOLUMNWIDTH:
      return static_cast<int>(w) < static_cast<int>(d->columns.size()) ? d->columns[w].width : 0;
    case LVM_SETCOLUMNWIDTH:
      if (static_cast<int>(w) >= static_cast<int>(d->columns.size())) return FALSE;
      // The width is the low word taken as signed, and a negative one becomes 0.
      d->columns[w].width = std::max(0, static_cast<int>(static_cast<short>(LOWORD(static_cast<DWORD>(l)))));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case LVM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(l);
      if (!item || item->iSubItem != 0) return -1;
      Row row;
      if (item->mask & LVIF_TEXT) SetText(row, 0, item->pszText);
      if (item->mask & LVIF_PARAM) row.param = item->lParam;
      const int at = std::clamp(item->iItem, 0, count);
      d->rows.insert(d->rows.begin() + at, row);
      // Keeps the selection on the same row: with row 2 selected, an insert at 1 moves it to 3. No
      // selection (-1) is below any insert position and stays.
      if (d->selected >= at) ++d->selected;
      InvalidateRect(h, nullptr, FALSE);
      return at;
    }
    case LVM_SETITEMA: {
      auto* item = reinterpret_cast<LVITEMA*>(l);
      if (!item || item->iItem < 0 || item->iItem >= count) return FALSE;
      Row& row = d->rows[static_cast<size_t>(item->iItem)];
      if (item->mask & LVIF_TEXT) SetText(row, item->iSubItem, item->pszText);
      if (item->mask & LVIF_PARAM) row.param = item->lParam;
      // Deselecting counts only for the row that is selected. For another row the current
      // selection is passed back, which Select ignores.
      if ((item->mask & LVIF_STATE) && (item->stateMask & LVIS_SELECTED))
        Select(h, *d, (item->state & LVIS_SELECTED) ? item->iItem : (d->selected == item->iItem ? -1 : d->selected));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<LVITEMA*>(l);
      if (!item || !(item->stateMask & LVIS_SELECTED) || static_cast<int>(w) >= count) return FALSE;
      Select(h, *d, (item->state & LVIS_SELECTED) ? static_cast<int>(w) : -1);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      return static_cast<int>(w) < count ? static_cast<LRESULT>(d->rows[w].state & static_cast<UINT>(l)) : 0;
    case LVM_GETITEMA: {
      auto* item = reinterpret_cast<LVITEMA*>(l);
      if (!item || item->iItem < 0 || item->iItem >= count) return FALSE;
      const Row& row = d->rows[static_cast<size_t>(item->iItem)];
      if (item->mask & LVIF_TEXT) ItemText(*d, item->iItem, item);
      if (item->mask & LVIF_PARAM) item->lParam = row.param;
      if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
      return TRUE;
    }
    case LVM_SETITEMTEXTA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(l);
      if (!item || static_cast<int>(w) >= count) return FALSE;
      SetText(d->rows[w], item->iSubItem, item->pszText);
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_GETITEMTEXTA:
      return static_cast<int>(w) < count ? ItemText(*d, static_cast<int>(w), reinterpret_cast<LVITEMA*>(l)) : 0;
    case LVM_DELETEITEM: {
      const int row = static_cast<int>(w);
      if (row >= count) return FALSE;
      // The edit is cancelled before the row is erased, so the parent is told of it while the
      // index still names that row.
      if (d->edit_row == row) EndEdit(h, false);
      d->rows.erase(d->rows.begin() + row);
      if (d->selected == row) d->selected = -1;
      else if (d->selected > row) --d->selected;
      // Fewer rows can lower MaxTop. With 20 rows, 10 per page and top 10, deleting one brings top
      // to 9.
      ScrollTo(h, *d, d->top);
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS:
      EndEdit(h, false);
      d->rows.clear();
      d->selected = -1;
      d->top = 0;
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case LVM_GETNEXTITEM: {
      // The next row after wparam (-1: from the start) with the flags' state.
      for (int row = static_cast<int>(w) + 1; row < count; ++row)
        if ((l & LVNI_SELECTED) == 0 || row == d->selected) return row;
      return -1;
    }
    case LVM_ENSUREVISIBLE:
      if (static_cast<int>(w) < count) EnsureVisible(h, *d, static_cast<int>(w));
      return TRUE;
    case LVM_GETTOPINDEX:
      return d->top;
    case LVM_GETCOUNTPERPAGE:
      return PerPage(h, *d);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = d->ex_style;
      // A mask of 0 means all bits. Otherwise only the masked bits change: 0x21 with mask 0x20 and
      // value 0 becomes 0x01.
      const DWORD mask = w ? static_cast<DWORD>(w) : 0xFFFFFFFFu;
      d->ex_style = (old & ~mask) | (static_cast<DWORD>(l) & mask);
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return d->ex_style;
    case LVM_EDITLABELA:
      if (static_cast<int>(w) < 0) {
        EndEdit(h, false);
        return 0;
      }
      if ((StyleOf(h) & LVS_EDITLABELS) == 0) return 0;
      return reinterpret_cast<LRESULT>(BeginEdit(h, *d, static_cast<int>(w)));
    case LVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(d->edit);
    case WM_SIZE:
      // A taller window shows more rows and so lowers MaxTop; passing the current top clamps it
      // again.
      ScrollTo(h, *d, d->top);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      const int row = RowAt(*d, GET_Y_LPARAM(l));
      const bool on_label = row >= 0 && !d->columns.empty() && GET_X_LPARAM(l) < d->columns[0].width;
      // A click on the label of the row already selected edits it, as the second click does on
      // Windows.
      const bool edit = on_label && row == d->selected && d->focused && (StyleOf(h) & LVS_EDITLABELS) != 0;
      // Comes after the decision to edit, since it can change the focus that decision rests on:
      // the click that brings the focus must not open an edit. It also takes the focus from an
      // open edit box, which commits it.
      SetFocus(h);
      if (edit) {
        BeginEdit(h, *d, row);
        return 0;
      }
      if (row >= 0) Select(h, *d, row);
      NMHDR n{h, static_cast<UINT_PTR>(GetDlgCtrlID(h)), NM_CLICK};
      SendMessageA(GetParent(h), WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&n));
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Three rows for each full notch, upwards for a positive delta. Multiplying before dividing
      // lets smaller steps count: a delta of 40 still moves one row.
      ScrollTo(h, *d, d->top - 3 * GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA);
      return 0;
    case WM_KEYDOWN: {
      // Without a selection row is -1, so both Up and Down choose row 0. An empty list can give -1
      // or 0 here, which the test of count below keeps from Select.
      int row = d->selected;
      switch (w) {
        case VK_UP: row = std::max(0, row - 1); break;
        case VK_DOWN: row = std::min(count - 1, row + 1); break;
        case VK_PRIOR: row = std::max(0, row - PerPage(h, *d)); break;
        case VK_NEXT: row = std::min(count - 1, row + PerPage(h, *d)); break;
        case VK_HOME: row = 0; break;
        case VK_END: row = count - 1; break;
        case VK_F2:
          if (row >= 0 && (StyleOf(h) & LVS_EDITLABELS)) BeginEdit(h, *d, row);
          return 0;
        default: return 0;
      }
      if (count > 0) {
        Select(h, *d, row);
        EnsureVisible(h, *d, row);
      }
      return 0;
    }
    case WM_DESTROY:
      EndEdit(h, false);
      return 0;
    case WM_PAINT:
      Paint(h, [&](HDC dc) { PaintList(h, dc, *d); });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

}  // namespace win::user::detail
