// The clipboard: text in code page 932 goes to the backend as UTF-8, a DIB as pixels. Blocks
// handed to SetClipboardData belong to the clipboard from then on and are freed when replaced
// or emptied.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/bytes/bitmap_file.h"
#include "platform/codepage/codepage.h"
#include "platform/kernel/heap.h"
#include "platform/user/internal.h"

namespace win {

using namespace user::detail;

namespace {

// One instance serves the whole process, and its lock guards every field, so each entry point
// takes the lock first and holds it until it returns, backend calls included. A thread opens the
// clipboard, sets or gets data, then closes it. The two block fields keep what was handed in,
// while handed_out keeps what was given to readers.
struct Clipboard {
  std::mutex lock;
  bool open = false;
  // Means something only while open is true, since closing leaves the old id in place.
  DWORD thread = 0;
  HLOCAL text_block = nullptr;  // what SetClipboardData gave us
  HLOCAL dib_block = nullptr;
  bool have_dib = false;
  std::vector<HLOCAL> handed_out;  // GetClipboardData's blocks, freed on close
};

// Created on first use and never deleted, so it can still be used while static objects are being
// destroyed at exit.
Clipboard& Clip() {
  static Clipboard* clip = new Clipboard;
  return *clip;
}

// Reads two fields that must agree, so the caller must already hold c.lock.
bool OpenedHere(Clipboard& c) { return c.open && c.thread == ThisThreadId(); }

// Takes the handle by reference to null the caller's slot as well, so that a second call on the
// same slot does nothing.
void FreeBlock(HLOCAL& h) {
  if (h) LocalFree(h);
  h = nullptr;
}

// A DIB (BITMAPINFOHEADER, masks, colour table, bits) as a picture; false for what is not one.
bool DibToImage(const uint8_t* p, size_t n, platform::PixelImage* out) {
  platform::DibHeader h;
  if (!platform::ReadDibHeader(platform::ByteReader(p, n), h)) return false;
  const int width = h.width;
  const int64_t rows = h.rows;
  // The product is taken in 64 bits so that it cannot overflow an int. The limit is 67,108,864
  // pixels: 8192 × 8192 just passes.
  if (static_cast<int64_t>(width) * rows > (int64_t{1} << 26)) return false;
  if (h.bit_count != 16 && h.bit_count != 24 && h.bit_count != 32) return false;
  if (h.colours_used > 256) return false;
  // The layout for a header without masks, where 16 bits means 5-5-5. Masks in the header replace
  // it below.
  platform::PixelFormat format = h.bit_count == 16   ? platform::PixelFormat::Rgb555()
                                 : h.bit_count == 24 ? platform::PixelFormat::Rgb888()
                                                     : platform::PixelFormat::Xrgb8888();
  if (h.bitfields()) format = platform::PixelFormat{h.bit_count, h.masks[0], h.masks[1], h.masks[2], 0};
  // A picture of more than 8 bits may still carry a table of colours_used entries before its bits.
  const uint64_t offset = uint64_t{h.info_bytes} + uint64_t{h.colours_used} * 4;
  const size_t stride = h.stride;
  // Must come before any pointer to the bits is formed. A 24-bit picture of 2 × 2 with a 40-byte
  // header has rows of 6 bytes padded to 8, so it needs 40 + 16 = 56 bytes.
  if (!platform::FitsIn(n, offset, h.pixel_bytes)) return false;

  platform::PixelBuffer src;
  src.width = width;
  src.height = static_cast<int>(rows);
  src.format = format;
  // The const is cast away only to fill in the buffer description; src serves purely as the source
  // of the copy.
  uint8_t* first = const_cast<uint8_t*>(p + offset);
  if (!h.top_down) {
    // Bottom-up: the last row in memory is the top of the picture.
    src.bits = first + stride * static_cast<size_t>(rows - 1);
    // A negative pitch makes row 0 the top one. With 3 rows of 8 bytes, reading starts at byte 16,
    // then goes to 8, then to 0.
    src.pitch = -static_cast<int>(stride);
  } else {
    src.bits = first;
    src.pitch = static_cast<int>(stride);
  }
  *out = platform::PixelImage(width, static_cast<int>(rows), platform::PixelFormat::Xrgb8888());
  // Converts to 32 bits on the way, so the backend gets one pixel format whatever the block held.
  platform::CopyPixels(src, 0, 0, width, static_cast<int>(rows), out->view(), 0, 0);
  return true;
}

// Does the work for both overloads of SetClipboardData. The block changes owner only when it is
// returned; after a null result it still belongs to the caller.
HLOCAL SetData(UINT format, HLOCAL block) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.lock);
  if (!OpenedHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (block == nullptr) {
    NotImplemented("SetClipboardData with delayed rendering");
    return nullptr;
  }
  if (format != CF_TEXT && format != CF_DIB) {
    NotImplemented("SetClipboardData of format " + std::to_string(format));
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  SIZE_T size = LocalSize(block);
  const uint8_t* bytes = static_cast<const uint8_t*>(LocalLock(block));
  if (bytes == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool taken = false;
  if (format == CF_TEXT) {
    // Ends at the first zero byte or at the end of the block, so a text without a terminator is
    // not read past its size.
    size_t length = strnlen(reinterpret_cast<const char*>(bytes), size);
    std::string text(reinterpret_cast<const char*>(bytes), length);
    taken = Backend().SetClipboardText(codepage::Cp932ToUtf8(text));
    if (!taken) Log("SetClipboardData: the backend took no text");
  } else {
    platform::PixelImage image;
    if (!DibToImage(bytes, size, &image)) {
      Log("SetClipboardData: the block is no DIB of 16, 24 or 32 bits");
      SetLastError(ERROR_INVALID_DATA);
    } else {
      taken = Backend().SetClipboardImage(image.view());
      if (!taken) Log("SetClipboardData: the backend took no picture");
    }
  }
  LocalUnlock(block);
  // Leaves before the slot is touched, so a refused block does not push out the one kept earlier.
  if (!taken) return nullptr;
  HLOCAL& slot = format == CF_TEXT ? c.text_block : c.dib_block;
  // Handing in the block already kept must not free it, or the slot would hold a dead handle.
  if (slot != block) FreeBlock(slot);
  slot = block;
  if (format == CF_DIB) c.have_dib = true;
  return block;
}

}  // namespace

// Opening again from the same thread succeeds but is not counted: one CloseClipboard ends it
// however often it was opened.
BOOL OpenClipboard(HWND) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.lock);
  if (c.open && c.thread != ThisThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  c.thread = ThisThreadId();
  return TRUE;
}

BOOL CloseClipboard() {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.lock);
  if (!OpenedHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  // Handles from GetClipboardData end here, so a reader must copy the text out before closing.
  for (HLOCAL& h : c.handed_out) FreeBlock(h);
  c.handed_out.clear();
  c.open = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.lock);
  if (!OpenedHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  FreeBlock(c.text_block);
  FreeBlock(c.dib_block);
  for (HLOCAL& h : c.handed_out) FreeBlock(h);
  c.handed_out.clear();
  c.have_dib = false;
  Backend().SetClipboardText("");
  return TRUE;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL block) { return GlobalFromLocal(SetData(format, LocalFromGlobal(block))); }

HLOCAL SetClipboardData(UINT format, HLOCAL block) { return SetData(format, block); }

HGLOBAL GetClipboardData(UINT format) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.lock);
  if (!OpenedHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (format != CF_TEXT) {
    NotImplemented("GetClipboardData of format " + std::to_string(format));
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  std::string utf8;
  // An empty text counts as no text, the same rule IsClipboardFormatAvailable follows.
  if (!Backend().GetClipboardText(utf8) || utf8.empty()) return nullptr;
  std::string text = codepage::Utf8ToCp932(utf8);
  // The extra zeroed byte is the terminator: "abc" takes 4 bytes, of which 3 are copied.
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, text.size() + 1);
  if (!block) return nullptr;
  char* p = static_cast<char*>(LocalLock(block));
  std::memcpy(p, text.data(), text.size());
  LocalUnlock(block);
  c.handed_out.push_back(block);
  return GlobalFromLocal(block);
}

// Does not need the clipboard to be open. Text is asked of the backend afresh, while a DIB is
// known only from the flag SetData sets.
BOOL IsClipboardFormatAvailable(UINT format) {
  Clipboard& c = Clip();
  std::lock_guard<std::mutex> l(c.lock);
  if (format == CF_TEXT) {
    std::string utf8;
    return Backend().GetClipboardText(utf8) && !utf8.empty();
  }
  if (format == CF_DIB) return c.have_dib;
  return FALSE;
}

}  // namespace win
