// DIBs and bitmap files built by hand for the GDI tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi_test {

using namespace win;

// A packed DIB built by hand: header and colour table in `info`, rows in `bits`.
struct DibBytes {
  std::vector<uint8_t> info;
  std::vector<uint8_t> bits;
  const BITMAPINFO* bmi() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
  const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(info.data()); }
};

// Pixels are 0x00RRGGBB, top row first. 4- and 8-bit DIBs get a colour table of the distinct colours in
// reverse order of first use (so that indices differ from positions).
inline DibBytes MakeDib(int w, int h, int bits, bool top_down, const std::vector<uint32_t>& rgb) {
  DibBytes d;
  std::vector<uint32_t> table;
  if (bits <= 8) {
    for (uint32_t c : rgb)
      if (std::find(table.begin(), table.end(), c) == table.end()) table.insert(table.begin(), c);
  }
  BITMAPINFOHEADER hd{};
  hd.biSize = 40;
  hd.biWidth = w;
  hd.biHeight = top_down ? -h : h;
  hd.biPlanes = 1;
  hd.biBitCount = static_cast<WORD>(bits);
  hd.biCompression = BI_RGB;
  hd.biClrUsed = static_cast<DWORD>(table.size());
  d.info.resize(40 + 4 * std::max<size_t>(table.size(), 1));
  std::memcpy(d.info.data(), &hd, 40);
  for (size_t i = 0; i < table.size(); ++i) {
    uint8_t* q = d.info.data() + 40 + 4 * i;
    q[0] = table[i] & 0xFF;
    q[1] = (table[i] >> 8) & 0xFF;
    q[2] = (table[i] >> 16) & 0xFF;
  }
  size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  d.bits.assign(stride * h, 0xEE);  // padding bytes hold garbage
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d.bits.data() + stride * (top_down ? y : h - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint32_t c = rgb[y * w + x];
      auto index = static_cast<uint8_t>(std::find(table.begin(), table.end(), c) - table.begin());
      if (bits == 4) {
        uint8_t& byte = row[x / 2];
        byte = static_cast<uint8_t>(x % 2 ? (byte & 0xF0) | index : (byte & 0x0F) | (index << 4));
      } else if (bits == 8) {
        row[x] = index;
      } else {
        uint8_t* p = row + x * (bits / 8);
        p[0] = c & 0xFF;
        p[1] = (c >> 8) & 0xFF;
        p[2] = (c >> 16) & 0xFF;
        if (bits == 32) p[3] = 0;
      }
    }
  }
  return d;
}

// The same DIB as a bitmap file.
inline std::string BitmapFile(const DibBytes& d) {
  std::string file(14, '\0');
  uint32_t offset = static_cast<uint32_t>(14 + d.info.size());
  uint32_t size = static_cast<uint32_t>(offset + d.bits.size());
  file[0] = 'B';
  file[1] = 'M';
  std::memcpy(&file[2], &size, 4);
  std::memcpy(&file[10], &offset, 4);
  file.append(reinterpret_cast<const char*>(d.info.data()), d.info.size());
  file.append(reinterpret_cast<const char*>(d.bits.data()), d.bits.size());
  return file;
}

}  // namespace gdi_test
