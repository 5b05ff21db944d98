/*
 * Turns a sprite file into a filled SpriteDef and keeps the loaded pictures in a table shared by
 * reference count. LoadSprite reads the file whole, Parse checks its tables and fills the
 * definition, and each animation text goes through CompileAnimationText into one block of 16-bit
 * words that FindSpriteAnimation later searches by label. Parse may stop half way with images,
 * sounds and memory already attached; LoadSprite then hands the definition to FreeDef, which can
 * undo any stage because the definition started as zero.
 */
#include "engine/sprites/sprite_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/graphics/textures.h"
#include "engine/objects/nocase.h"
#include "engine/sound/sound.h"
#include "platform/codepage/codepage.h"
#include "platform/bytes/byte_reader.h"
#include "platform/kernel/heap.h"
#include "platform/win/using.h"

namespace {

constexpr const char* kModule = "ISprite:";

// Static storage starts as zero, so the slots of both tables begin free.
SpriteDef g_defs[kSpriteDefCount];
SpriteImage g_images[kSpriteImageCount];
int g_sprite_3d = 1;

using platform::ByteReader;

// Truncation toward zero that stays defined for any float the text can spell.
int32_t Truncate(float v) {
  // NaN is false in both range tests and would reach the cast, which is undefined for it. Number
  // can yield NaN when a long row of digits drives its sum and divisor both to infinity.
  if (std::isnan(v)) return 0;
  // The float nearest to 2147483647 is 2147483648, so >= also stops the first value that no longer
  // fits.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Everything below "!" counts as a space; bytes of double-byte characters do not.
bool IsSpace(char c) { return static_cast<unsigned char>(c) < '!'; }

// Compiles one animation text. pos_ moves forward through text_, Emit appends words to out_, and
// two flags stop the work: overflow_ fails the whole file, discarded_ only this animation. The
// pointers are borrowed; the sound buffers it loads belong to def_.
class Compiler {
 public:
  Compiler(SpriteDef* def, const char* label, const char* text, int length, uint16_t* out, int capacity)
      : def_(def), label_(label), text_(text), length_(length), out_(out), capacity_(capacity) {}

  // Command letters count in either case: "s5 p1-3" becomes kCodeFrameTime, 5, kCodeList, 1, 2, 3,
  // kCodeListEnd. A number must follow its letter at once: in "s 5" the blank yields 0 and the
  // loose 5 then discards the animation.
  int Run() {
    while (pos_ < length_) {
      char c = text_[pos_];
      if (IsSpace(c) || c == ',') {
        ++pos_;
        continue;
      }
      ++pos_;
      switch (Lower(c)) {
        case 's':
          Emit(kCodeFrameTime);
          Emit(static_cast<uint16_t>(Truncate(Number())));
          break;
        case 'p':
          List();
          break;
        case 'm':
          Move();
          break;
        default:
          discarded_ = true;
      }
      // One test per command is enough, as Emit writes nothing once out_ is full. Overflow is
      // tested first, so a text that overflows and is discarded still fails the file.
      if (overflow_) return -1;
      if (discarded_) {
        // The next entry is written over these words: leave them as zero as they were.
        std::memset(out_, 0, sizeof(uint16_t) * static_cast<size_t>(used_));
        return 0;
      }
    }
    return used_;
  }

 private:
  void Emit(uint16_t word) {
    if (used_ >= capacity_) {
      overflow_ = true;
      return;
    }
    out_[used_++] = word;
  }

  void Discard(const char* why) {
    WriteLog("%s:LoadSprite: Animation discarded: Label=%s, %s", kModule, label_, why);
    discarded_ = true;
  }

  // Digits before and after the point are gathered into one whole number and divided at the end:
  // "-12.5" gives sum 125, divisor 10 and the result -12.5. A second point ends the number, and no
  // digits at all give 0 without an error.
  float Number() {
    float sign = 1.0f;
    if (pos_ < length_ && text_[pos_] == '-') {
      sign = -1.0f;
      ++pos_;
    }
    float sum = 0.0f;
    float divisor = 1.0f;
    bool point = false;
    while (pos_ < length_) {
      char c = text_[pos_];
      if (IsDigit(c)) {
        sum = sum * 10.0f + static_cast<float>(c - '0');
        if (point) divisor *= 10.0f;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
      ++pos_;
    }
    return sum * sign / divisor;
  }

  void SkipSeparators() {
    while (pos_ < length_ && (IsSpace(text_[pos_]) || text_[pos_] == ',')) ++pos_;
  }

  // A frame number as the list stores it, or -1 (the animation is discarded).
  int Frame(float value) {
    int32_t n = Truncate(value);
    if (n < 0 || n >= kCodeFirst) {
      Discard("frame number out of range");
      return -1;
    }
    return n;
  }

  // A digit or point starts a frame, and "-n" fills in the frames after the last one up to n:
  // "4-7" emits 4, 5, 6, 7. A downward range emits nothing but still moves last, and a range at
  // the very start counts from 1. The character that ends the list is left in place for Run to
  // read as the next command.
  void List() {
    Emit(kCodeList);
    int last = 0;
    while (!overflow_ && !discarded_) {
      SkipSeparators();
      if (pos_ >= length_) break;
      char c = text_[pos_];
      char lower = Lower(c);
      if (IsDigit(c) || c == '.') {
        int n = Frame(Number());
        if (n < 0) return;
        Emit(static_cast<uint16_t>(n));
        last = n;
      } else if (c == '-') {
        ++pos_;
        // The range's own minus is already consumed, so in "--3" the number is -3 and Frame
        // discards the animation.
        int n = Frame(Number());
        if (n < 0) return;
        for (int f = last + 1; f <= n && !overflow_; ++f) Emit(static_cast<uint16_t>(f));
        last = n;
      } else if (lower == 'a' || lower == 'b' || lower == 'c') {
        ++pos_;
        Emit(kCodeEvent);
        Emit(static_cast<uint16_t>(lower - 'a'));
      } else if (c == '(') {
        Sound();
      } else {
        break;
      }
    }
    Emit(kCodeListEnd);
  }

  // Starts on the opening bracket. pos_ passes the closing one before a sound can be left out (no
  // def_, no free sound slot, name refused, wave not loaded), so the list goes on with what
  // follows. Only a missing bracket or an overlong name discards the animation.
  void Sound() {
    int start = pos_ + 1;
    int close = start;
    while (close < length_ && text_[close] != ')') ++close;
    if (close >= length_) {
      Discard("no \")\" after a sound name");
      return;
    }
    pos_ = close + 1;
    int n = close - start;
    if (n >= kSpriteSoundNameLength) {
      Discard("sound name too long");
      return;
    }
    if (!def_ || def_->sound_count >= kSpriteSounds) return;
    char name[kSpriteSoundNameLength];
    std::memcpy(name, text_ + start, static_cast<size_t>(n));
    name[n] = '\0';
    if (!IsPlainSpriteName(name)) {
      WriteLog("%s:LoadSprite: Sound name refused: Label=%s, \"%s\"", kModule, label_, name);
      return;
    }
    LPDIRECTSOUNDBUFFER buffer = DS_LoadSound(GetPath(PATH_SOUND, name), DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLVOLUME, 0);
    if (!buffer) {
      WriteLog("%s:LoadSprite: Wave loading failed: Label=%s, \"%s\"", kModule, label_, name);
      return;
    }
    Emit(kCodeSound);
    Emit(static_cast<uint16_t>(def_->sound_count));
    // The buffer is stored even when Emit has just overflowed, so FreeDef still finds and releases
    // it.
    def_->sounds[def_->sound_count++] = buffer;
  }

  // A 2D move has two 16-bit values, a 3D move three floats, each split into low word and then
  // high word: 1.0 is 0x3F800000 and becomes 0x0000, 0x3F80. Operands may look like codes (-3 is
  // stored as 0xFFFD, the value of kCodeList), so a reader must step over them by count.
  void Move() {
    const int values = (def_ && def_->is_3d) ? 3 : 2;
    Emit(kCodeMove);
    for (int i = 0; i < values; ++i) {
      if (i > 0) SkipSeparators();
      float v = Number();
      if (values == 2) {
        Emit(static_cast<uint16_t>(static_cast<int16_t>(Truncate(v))));
      } else {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Emit(static_cast<uint16_t>(bits & 0xFFFF));
        Emit(static_cast<uint16_t>(bits >> 16));
      }
    }
  }

  SpriteDef* def_;
  const char* label_;
  const char* text_;
  int length_;
  uint16_t* out_;
  int capacity_;
  int pos_ = 0;
  int used_ = 0;
  bool overflow_ = false;
  bool discarded_ = false;
};

// Accepts a definition at any stage of loading: image slots not filled are null, which
// ReleaseSpriteImage ignores. The clearing at the end also sets refs to 0, which marks the slot
// free.
void FreeDef(SpriteDef* def) {
  for (SpriteImage* image : def->images) ReleaseSpriteImage(image);
  for (int i = 0; i < def->sound_count && i < kSpriteSounds; ++i)
    if (def->sounds[i]) def->sounds[i]->Release();
  if (def->parts) LocalFree(reinterpret_cast<HLOCAL>(def->parts));
  if (def->code) LocalFree(reinterpret_cast<HLOCAL>(def->code));
  std::memset(def, 0, sizeof *def);
}

// The file's tables, checked against its size before anything is read from them.
bool Parse(const char* name, const BYTE* file, DWORD size, SpriteDef* def, int share) {
  if (size < static_cast<DWORD>(kKelHeaderSize)) {
    WriteLog("%s:LoadSprite: \"%s\" is cut short.", kModule, name);
    return false;
  }
  ByteReader in(file, size);
  int is_3d;
  if (in.Match("KEL3", 4)) {
    is_3d = 0;
  } else if (in.Match("KEX3", 4)) {
    is_3d = 1;
  } else {
    return false;
  }
  const int images = in.I16(), parts = in.I16(), records = in.I16(), animations = in.I16();
  if (images < 0 || parts < 0 || records < 0 || animations < 0) {
    WriteLog("%s:LoadSprite: \"%s\" has a negative count.", kModule, name);
    return false;
  }
  // SpriteDef has a fixed array for the images, and this bound lets the loop below index it.
  if (images > kSpriteFileImages) {
    WriteLog("%s:LoadSprite: \"%s\" has %d images (at most %d).", kModule, name, images, kSpriteFileImages);
    return false;
  }
  // The tables lie back to back: images, records, parts, animations. With 2 images, 3 records, 5
  // parts and 4 animations, part_base is 12 + 512 + 24 = 548, animation_base 628 and end 772. The
  // records are only counted and stepped over.
  const uint64_t image_base = kKelHeaderSize;
  const uint64_t part_base = image_base + uint64_t{kKelImageEntrySize} * images + uint64_t{kKelRecordSize} * records;
  const uint64_t animation_base = part_base + uint64_t{kKelPartEntrySize} * parts;
  const uint64_t end = animation_base + uint64_t{kKelAnimationEntrySize} * animations;
  if (end > size) {
    WriteLog("%s:LoadSprite: \"%s\" is cut short.", kModule, name);
    return false;
  }

  def->image_count = images;
  def->part_count = parts;
  def->record_count = records;
  def->animation_count = animations;
  def->is_3d = is_3d;
  // LoadSprite zeroed the definition, so a name cut at 31 characters stays terminated.
  std::strncpy(def->name, name, kSpriteNameLength - 1);

  ByteReader image_entries = in.View(image_base, images, kKelImageEntrySize);
  for (int i = 0; i < images; ++i) {
    ByteReader entry = image_entries.Sub(kKelImageEntrySize);
    const char* image_name = entry.CString(kKelImageNameSize);
    if (!image_name) {
      WriteLog("%s:LoadSprite: \"%s\": image %d has no name.", kModule, name, i);
      return false;
    }
    if (!IsPlainSpriteName(image_name)) {
      WriteLog("%s:LoadSprite: \"%s\": image name refused: \"%s\"", kModule, name, image_name);
      return false;
    }
    // A picture that cannot be loaded leaves null here and does not fail the file.
    def->images[i] = LoadSpriteImage(image_name, entry.I32(), is_3d, share);
  }

  if (parts > 0) {
    def->parts = static_cast<SpritePart*>(LocalPtr(LocalAlloc(LPTR, sizeof(SpritePart) * static_cast<size_t>(parts))));
    if (!def->parts) return false;
  }
  ByteReader part_entries = in.View(part_base, parts, kKelPartEntrySize);
  for (int i = 0; i < parts; ++i) {
    SpritePart& part = def->parts[i];
    part.image = part_entries.U16();
    if (part.image >= images) {
      WriteLog("%s:LoadSprite: \"%s\": part %d names image %d of %d.", kModule, name, i, part.image, images);
      return false;
    }
    part.frame = part_entries.U16();
    const int x = part_entries.I16(), y = part_entries.I16(), w = part_entries.I16(), h = part_entries.I16();
    part.source = {x, y, x + w, y + h};
    part.offset_x = part_entries.I16();
    part.offset_y = part_entries.I16();
  }

  // The entries rely on LPTR zeroing the block: only a label's characters are copied, and its
  // terminator and padding are the zeros already there.
  def->code = static_cast<uint16_t*>(LocalPtr(LocalAlloc(LPTR, kSpriteCodeBlock)));
  if (!def->code) return false;
  const int block_words = static_cast<int>(kSpriteCodeBlock / 2);
  int used = 0;  // words
  ByteReader animation_entries = in.View(animation_base, animations, kKelAnimationEntrySize);
  for (int i = 0; i < animations; ++i) {
    ByteReader entry = animation_entries.Sub(kKelAnimationEntrySize);
    char label[kSpriteNameLength] = {};
    const std::string_view label_text = entry.Text(kSpriteNameLength - 1);
    label_text.copy(label, label_text.size());
    const int name_length = static_cast<int>(std::strlen(label));
    // One size word, then the label with its terminator rounded up to whole words: "run" needs 4
    // bytes, so the header is 3 words; "walk" needs 5, padded to 6, so it is 4.
    const int header = 1 + (name_length + 2) / 2;
    // The entry's size word must hold its size: an entry stays below 64 KB.
    const int room = std::min(block_words - used, 0xFFFE / 2) - header - 1;
    // The end word is already taken off, so a room of 0 still holds an animation without code. A
    // first entry labelled "run" gets 32767 - 3 - 1 = 32763 words.
    if (room < 0) {
      WriteLog("%s:LoadSprite: \"%s\": animations beyond 64 KB of code.", kModule, name);
      return false;
    }
    std::memcpy(reinterpret_cast<char*>(def->code + used + 1), label, static_cast<size_t>(name_length));
    entry.Seek(32);
    const DWORD offset = entry.U16(), length = entry.U16();
    const ByteReader text = in.View(offset, length);
    int words = 0;
    // Such an animation keeps its entry with the end word alone, so its label can still be found.
    if (!text.ok()) {
      WriteLog("%s:LoadSprite: Animation discarded: Label=%s, text beyond the file", kModule, label);
    } else {
      words = CompileAnimationText(def, label, reinterpret_cast<const char*>(text.data()), static_cast<int>(length),
                                   def->code + used + header, room);
      if (words < 0) {
        WriteLog("%s:LoadSprite: \"%s\": animations beyond 64 KB of code.", kModule, name);
        return false;
      }
    }
    def->code[used + header + words] = kCodeEnd;
    const int entry_words = header + words + 1;
    // The size is in bytes and covers the whole entry: "run" with text "s5" takes 3 + 2 + 1 = 6
    // words, stored as 12. FindSpriteAnimation steps by it.
    def->code[used] = static_cast<uint16_t>(entry_words * 2);
    used += entry_words;
  }
  def->code_size = static_cast<DWORD>(used) * 2;
  // A failed LocalReAlloc leaves the old block valid, so it is simply kept.
  if (used > 0) {
    HLOCAL shrunk = LocalReAlloc(reinterpret_cast<HLOCAL>(def->code), def->code_size, 0);
    if (shrunk) def->code = static_cast<uint16_t*>(LocalPtr(shrunk));
  }
  return true;
}

}  // namespace

int CompileAnimationText(SpriteDef* def, const char* label, const char* text, int length, uint16_t* out,
                         int capacity) {
  if (!text || length <= 0) return 0;
  return Compiler(def, label ? label : "", text, length, out, capacity).Run();
}

bool IsPlainSpriteName(const char* name) { return NameStaysInFolder(name); }

SpriteImage* LoadSpriteImage(const char* name, int mode, int is_3d, int share) {
  char path[PATH_BUFFER_SIZE];
  std::strncpy(path, GetPath(PATH_SPRITE, name), sizeof path - 1);
  path[sizeof path - 1] = '\0';
  // The path alone decides a match; a shared picture keeps the mode of its first load.
  if (share) {
    for (SpriteImage& image : g_images)
      if (image.refs > 0 && image.surface && std::strcmp(image.surface->GetName(), path) == 0) {
        ++image.refs;
        return &image;
      }
  }
  // The slot stays free until the surface exists, so the failure returns below have nothing to
  // undo.
  SpriteImage* entry = nullptr;
  for (SpriteImage& image : g_images)
    if (image.refs <= 0) {
      entry = &image;
      break;
    }
  if (!entry) return nullptr;

  IDDSurface* surface = nullptr;
  if (g_sprite_3d && is_3d) {
    // A failed load may still hand back a surface, which has to be released here.
    if (FAILED(D3D_LoadTexture(path, &surface)) && surface) {
      surface->Release();
      surface = nullptr;
    }
  } else {
    DD_LoadBitmap(path, DDSCAPS_SYSTEMMEMORY, &surface);
  }
  if (!surface) return nullptr;
  surface->SetColorKeyRGB(0);
  entry->refs = 1;
  entry->surface = surface;
  entry->mode = mode;
  if (mode == 4) {
    // The edge map lies beside the picture: its extension replaced, or added when it has none.
    char ant[PATH_BUFFER_SIZE + 4];
    std::strcpy(ant, path);
    char* dot = nullptr;
    // CharNextA steps over whole characters, so the second byte of a double-byte one is not taken
    // for a separator. A dot counts only after the last separator: "a.b\hero" becomes
    // "a.b\hero.ant".
    for (char* p = ant; *p; p = CharNextA(p)) {
      if (*p == '.') dot = p;
      if (*p == '\\') dot = nullptr;
    }
    std::strcpy(dot ? dot : ant + std::strlen(ant), ".ant");
    surface->LoadAntiMap(ant);
  }
  return entry;
}

// Affects later picture loads only; surfaces already in the table stay as they are.
int SetSprite3D(int on) {
  int previous = g_sprite_3d;
  g_sprite_3d = on ? 1 : 0;
  return previous;
}

int GetSprite3D() { return g_sprite_3d; }

// Null and surplus releases are ignored, so refs never goes below 0 here.
void ReleaseSpriteImage(SpriteImage* image) {
  if (!image || image->refs <= 0) return;
  if (--image->refs > 0) return;
  if (image->surface) image->surface->Release();
  std::memset(image, 0, sizeof *image);
}

void ReleaseSpriteDef(SpriteDef* def) {
  if (!def || def->refs <= 0) return;
  if (--def->refs > 0) return;
  FreeDef(def);
}

// The definition is overwritten without being released, so it must be a free one. refs becomes 1
// only after Parse succeeds.
BOOL LoadSprite(const char* name, SpriteDef* def, int share) {
  std::memset(def, 0, sizeof *def);
  DWORD size = 0;
  BYTE* file = LoadFile(GetPath(PATH_SPRITE, name), &size, 0);
  if (!file) return FALSE;
  bool ok = Parse(name, file, size, def, share);
  LocalFree(reinterpret_cast<HLOCAL>(file));
  if (!ok) {
    FreeDef(def);
    return FALSE;
  }
  def->refs = 1;
  return TRUE;
}

// Walks from entry to entry by their size words; the first of two equal labels wins. For a first
// entry "run" the result is 0 + 1 + 2 = 3, the word after the label.
int FindSpriteAnimation(const SpriteDef* def, const char* label) {
  if (!def || !def->code || !label) return -1;
  const uint32_t words = def->code_size / 2;
  uint32_t at = 0;
  while (at < words) {
    const uint32_t size = def->code[at] / 2u;
    // A size of 0 would keep the walk in place for ever, and one past the end would read beyond
    // the block.
    if (size < 2 || at + size > words) break;
    const char* name = reinterpret_cast<const char*>(def->code + at + 1);
    const uint32_t name_length = static_cast<uint32_t>(strnlen(name, (size - 1) * 2));
    if (CompareNoCase(name, label) == 0) return static_cast<int>(at + 1 + (name_length + 2) / 2);
    at += size;
  }
  return -1;
}

SpriteDef* GetSpriteDefs() { return g_defs; }
SpriteImage* GetSpriteImages() { return g_images; }
