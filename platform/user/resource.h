// The program's resources: dialog templates, menus, accelerator tables, string tables, icons and
// small generated bitmaps, written in a readable text form (resources/README describes it) and
// compiled into the program by tools/rescomp. LoadStringA and LoadIconA are Windows calls; the
// rest of this header is the platform's own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pixels/pixels.h"
#include "platform/win/types.h"

namespace win {

// String tables: the text of id copied (cut to nMax - 1 bytes) and its length; 0 when absent.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
// Icons of the program (a null instance gives the standard icons, which are not built). The same
// resource gives the same handle every time.
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
BOOL DestroyIcon(HICON hIcon);

namespace resource {

// Controls of a dialog template.
enum class ControlKind { Button, DefButton, CheckBox, Radio, Group, Text, Icon, Bitmap, Edit, Trackbar, Progress,
                         ListView };

// Flags a control line may carry after its rectangle.
enum ControlFlag : uint32_t {
  kDisabled = 1u << 0,   // disabled
  kHidden = 1u << 1,     // not visible
  kGroup = 1u << 2,      // starts a group (radio buttons)
  kNoTab = 1u << 3,      // not a tab stop
  kCenter = 1u << 4,     // text centred
  kRight = 1u << 5,      // text right-aligned
  kReadOnly = 1u << 6,   // edit: read-only
  kMultiline = 1u << 7,  // edit: several lines
  kBorder = 1u << 8,     // a sunken frame (texts)
  kTicks = 1u << 9,      // trackbar: tick marks
  kEditLabels = 1u << 10,  // list view: labels edited in place
};

struct ControlTemplate {
  ControlKind kind = ControlKind::Text;
  int id = -1;
  std::string text;   // code page 932
  int image = 0;      // Icon, Bitmap: the resource number
  int x = 0, y = 0, width = 0, height = 0;  // pixels in the dialog's client area
  uint32_t flags = 0;  // ControlFlag bits
};

struct DialogTemplate {
  int id = 0;
  std::string caption;  // code page 932
  int width = 0, height = 0;  // client area, pixels
  int font_height = 12;
  std::string font_face = "MS UI Gothic";
  bool visible = false;  // a modeless dialog shows itself
  std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
  std::string text;  // code page 932; empty for a separator
  int id = 0;
  bool separator = false;
  bool grayed = false;
  bool checked = false;
  std::vector<MenuItemTemplate> items;  // a popup's items
  bool popup = false;
};

struct MenuTemplate {
  int id = 0;
  std::vector<MenuItemTemplate> items;
};

struct Accelerator {
  uint8_t flags = 0;  // FVIRTKEY | FSHIFT | FCONTROL | FALT
  uint16_t key = 0;   // virtual-key code
  uint16_t command = 0;
};

struct AcceleratorTable {
  int id = 0;
  std::vector<Accelerator> entries;
};

// Icons and bitmaps: ARGB pixels (alpha 0 transparent).
struct Picture {
  int id = 0;
  platform::PixelImage argb;
};

struct Resources {
  std::map<int, DialogTemplate> dialogs;
  std::map<int, MenuTemplate> menus;
  std::map<int, AcceleratorTable> accelerators;
  std::map<int, std::string> strings;  // code page 932
  std::map<int, Picture> icons;
  std::map<int, Picture> bitmaps;
};

// Parses resource source text (UTF-8). On an error, false with "origin:line: what" in *error.
bool Parse(const std::string& source_utf8, const std::string& origin, Resources* out, std::string* error);

// Adds resources to the program's set (a later definition of the same kind and number replaces
// an earlier one). The compiled resources register themselves when the program starts; tests
// register their own. A source that does not parse is refused with a log line.
bool Register(const std::string& source_utf8, const std::string& origin);
// Forgets every registered resource (tests).
void Clear();

// Lookups in the registered set; null when absent.
const DialogTemplate* FindDialog(int id);
const MenuTemplate* FindMenu(int id);
const AcceleratorTable* FindAccelerators(int id);
const Picture* FindIcon(int id);
const Picture* FindBitmap(int id);

// The resource number a Windows resource name stands for: MAKEINTRESOURCEA(n) or "#n"; -1 for
// other names.
int NumberOf(LPCSTR name);

// The pixels of an icon handle (null for a handle that is no icon).
const platform::PixelImage* IconPixels(HICON icon);
// An icon made from pixels (the message boxes' pictures); kept for the program's life.
HICON MakeIcon(const platform::PixelImage& argb);

}  // namespace resource

}  // namespace win
