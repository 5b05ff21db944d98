// The colour dialog's conversions between COLORREF and hue, saturation and value.
#include <algorithm>

#include "game/shell/dialogs.h"
#include "platform/win/using.h"

COLORREF HsvToRgb(int h, int s, int v) {
  if (s == 0) return RGB(static_cast<BYTE>(v), static_cast<BYTE>(v), static_cast<BYTE>(v));
  // Hue 360 is hue 0: every sector is one of the six below.
  h %= 360;
  if (h < 0) h += 360;
  const int f = h % 60;
  const int c = v;
  const int d = (255 - (60 - f) * s / 60) * v / 255;
  const int e = (255 - s) * v / 255;
  const int a = (255 - s * f / 60) * v / 255;
  int r, g, b;
  switch (h / 60) {
    case 0: r = c; g = d; b = e; break;
    case 1: r = a; g = c; b = e; break;
    case 2: r = e; g = c; b = d; break;
    case 3: r = e; g = a; b = c; break;
    case 4: r = d; g = e; b = c; break;
    default: r = c; g = e; b = a; break;
  }
  return RGB(static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b));
}

Hsv RgbToHsv(COLORREF colour) {
  const int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  const int max = std::max({r, g, b}), min = std::min({r, g, b});
  const int diff = max - min;
  Hsv out{0, max == 0 ? 0 : diff * 255 / max, max};
  if (out.saturation == 0) return out;
  const int R = (max - r) * 60 / diff, G = (max - g) * 60 / diff, B = (max - b) * 60 / diff;
  if (r == max) {
    // Red highest: from magenta (blue second) or towards yellow (green second); green equal to
    // blue is pure red, hue 0.
    out.hue = g == min && b != min ? 300 + B : 60 - G;
    if (out.hue >= 360) out.hue -= 360;
  } else if (g == max) {
    out.hue = b == min ? 60 + R : 180 - B;
  } else {
    // Blue highest: from green's side (red lowest) or from red's side.
    out.hue = r == min ? 180 + G : 300 - R;
  }
  return out;
}
