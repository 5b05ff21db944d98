// Sprite files: the animation language compiled to code words, files made by the kel writer
// loaded into the caches, and broken or hostile files refused with a log line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sprites/sprite.h"
#include "engine/sprites/sprite_file.h"
#include "tests/engine/sprites_support.h"
#include "tests/support/display_fixture.h"
#include "tests/support/sound_fixture.h"
#include "tools/bytes/byte_writer.h"

namespace {

using namespace win;
using namespace sprites_test;
using Words = std::vector<uint16_t>;

// Gives each test a temporary sprite folder and an empty pool from the base fixture, and adds
// access to the log. Some tests hand a text straight to the compiler, others write a file and load
// it through CreateSprite.
class SpriteFileTest : public SpriteFolderTest {
 protected:
  std::string Log() const { return dir_.Read("vtrl.log"); }
  // The next line starts the log anew; until then the old file would still read.
  void ClearLog() {
    ResetLogForTest();
    std::filesystem::remove(dir_.path() / "vtrl.log");
  }
};

// Runs the compiler on a bare text and trims the buffer to the number of words it reports. A
// negative result becomes the single word 0xDEAD, so a caller can tell a full buffer from a
// discarded text, which compiles to no words at all. The capacity counts 16-bit words, not bytes.
Words Compile(const std::string& text, SpriteDef* def = nullptr, int capacity = 1024) {
  Words out(static_cast<size_t>(capacity));
  // The definition may be null, and the numbers after an m then become whole words as in a 2D
  // sprite.
  int n = CompileAnimationText(def, "test", text.data(), static_cast<int>(text.size()), out.data(), capacity);
  if (n < 0) return {0xDEAD};
  out.resize(static_cast<size_t>(n));
  return out;
}

// Splits each float into two code words, low half first: 1.25f has the bits 0x3FA00000 and gives
// 0x0000, 0x3FA0.
Words FloatWords(std::initializer_list<float> values) {
  Words w;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    w.push_back(static_cast<uint16_t>(bits & 0xFFFF));
    w.push_back(static_cast<uint16_t>(bits >> 16));
  }
  return w;
}

// In the words, 0xFFFE comes before the number of an s, 0xFFFD opens a p list and 0xFF01 closes
// it, 0xFF03 comes before the index of a letter (a is 0), and 0xFFFC comes before the numbers of
// an m. Fractions are cut towards zero, so -7.9 is stored as -7 and -.5 as 0. Letter case and
// spaces make no difference, and one character the language doesn't know empties the whole result.
TEST_F(SpriteFileTest, TextsCompileToCodeWords) {
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"s80p1-4m8,0", {0xFFFE, 80, 0xFFFD, 1, 2, 3, 4, 0xFF01, 0xFFFC, 8, 0}},
      {"S80 P1-4 M8 , 0", {0xFFFE, 80, 0xFFFD, 1, 2, 3, 4, 0xFF01, 0xFFFC, 8, 0}},
      {"p 3,a,5", {0xFFFD, 3, 0xFF03, 0, 5, 0xFF01}},
      {"pabc", {0xFFFD, 0xFF03, 0, 0xFF03, 1, 0xFF03, 2, 0xFF01}},
      {"p2-4", {0xFFFD, 2, 3, 4, 0xFF01}},
      {"p-3p-2", {0xFFFD, 1, 2, 3, 0xFF01, 0xFFFD, 1, 2, 0xFF01}},  // each list starts from 0
      {"p5-3,7", {0xFFFD, 5, 7, 0xFF01}},                         // a range downwards is empty
      {"p1,2x", {}},                                               // the x discards it all
      {"s80q", {}},
      {"s12.9", {0xFFFE, 12}},
      {"m1.25,-.5", {0xFFFC, 1, 0}},
      {"m-7.9,3", {0xFFFC, static_cast<uint16_t>(-7), 3}},
      {"p1,2s50p3", {0xFFFD, 1, 2, 0xFF01, 0xFFFE, 50, 0xFFFD, 3, 0xFF01}},
      {"", {}},
      {"p", {0xFFFD, 0xFF01}},
      {"p65279", {0xFFFD, 65279, 0xFF01}},
  };
  for (const Case& c : cases) EXPECT_EQ(Compile(c.text), c.words) << c.text;
}

// With is_3d set, an m takes three floats of two words each, so six words follow 0xFFFC. The
// doubled comma in the text adds no zero in between: the value after it is still the third one.
TEST_F(SpriteFileTest, ThreeDimensionalMovesAreFloats) {
  SpriteDef def{};
  def.is_3d = 1;
  Words expected = {0xFFFD, 1, 0xFF01, 0xFFFC};
  for (uint16_t w : FloatWords({1.25f, -0.5f, 2.0f})) expected.push_back(w);
  EXPECT_EQ(Compile("p1m1.25, -.5,,2", &def), expected);
}

// Frame numbers end at 65279 (0xFEFF), because the words that steer the animation lie above that.
// 65280 is therefore refused both as a single frame and as the end of a range.
TEST_F(SpriteFileTest, TextsOutsideTheFormatAreDiscardedWithALogLine) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"p65280", "frame number out of range"},
      {"p1-65280", "frame number out of range"},
      {"p4000000000", "frame number out of range"},
      {"p1(hit", "no \")\" after a sound name"},
      {"p1(0123456789012345678901234567890123456789012345678901234567890123)", "sound name too long"},
  };
  for (const Case& c : cases) {
    // Without this, the line of an earlier case with the same reason would satisfy the search
    // below.
    ClearLog();
    // A discarded text counts as a success with zero words, which is why an empty list is expected
    // here and not 0xDEAD.
    EXPECT_EQ(Compile(c.text), Words{}) << c.text;
    EXPECT_NE(Log().find(std::string("ISprite::LoadSprite: Animation discarded: Label=test, ") + c.reason),
              std::string::npos)
        << c.text << "\n" << Log();
  }
  // A range that would not fit reports the overflow to the loader.
  EXPECT_EQ(Compile("p1-2000", nullptr, 1000), Words{0xDEAD});
}

TEST_F(SpriteFileTest, AWrittenFileLoadsWithItsPartsAndAnimations) {
  kel::Source s = Animations({{"Walk", "s80p1-4m8,0"}, {"idle", "p1,2x"}, {"run", "p9"}});
  // One record of eight values beside the animations; the test checks only that it is counted.
  s.records.push_back({1, 2, 3, 4, 5, 6, 7, 8});
  WriteKel(dir_, "hero.kel", s);
  ISprite* sprite = CreateSprite("hero.kel", 0);
  ASSERT_NE(sprite, nullptr);
  const SpriteDef* def = sprite->def;
  EXPECT_EQ(def->refs, 1);
  EXPECT_STREQ(def->name, "hero.kel");
  EXPECT_EQ(def->animation_count, 3);
  EXPECT_EQ(def->record_count, 1);
  EXPECT_EQ(def->is_3d, 0);
  // The loader puts the end word 0xFFFF after each compiled text; the compiler itself doesn't
  // write it.
  EXPECT_EQ(CodeOf(def, "walk"), (Words{0xFFFE, 80, 0xFFFD, 1, 2, 3, 4, 0xFF01, 0xFFFC, 8, 0, 0xFFFF}));
  // The text of "idle" is discarded for its x, yet the animation keeps its entry and its label,
  // with nothing but the end word as code.
  EXPECT_EQ(CodeOf(def, "IDLE"), Words{0xFFFF});
  EXPECT_EQ(CodeOf(def, "run"), (Words{0xFFFD, 9, 0xFF01, 0xFFFF}));
  EXPECT_EQ(FindSpriteAnimation(def, "jump"), -1);
  // Entry: size word, name padded to an even length, code: "Walk" has 4 + 2 bytes of name.
  EXPECT_EQ(def->code[0], 2 + 6 + 12 * 2);
  // The result is an index in words, not bytes: the size word and the name take 8 bytes, so the
  // code starts at word 4.
  EXPECT_EQ(FindSpriteAnimation(def, "walk"), 4);
  // The whole block is also measured in bytes: 32 for "Walk", 10 for "idle" with its lone end
  // word, and 14 for "run", whose name takes 4 bytes and whose four code words take 8. That makes
  // 56.
  EXPECT_EQ(def->code_size, 32u + (2 + 6 + 2) + (2 + 4 + 8));
  EXPECT_EQ(sprite->alpha, 255);
  EXPECT_EQ(sprite->frame, 0);
  EXPECT_EQ(sprite->flags, 0u);
}

// The second argument of CreateSprite decides about sharing. With 1 a loaded definition of the
// same name is used again and its count rises; with 0 the sprite gets a definition of its own even
// though the file is already loaded.
TEST_F(SpriteFileTest, SharedDefinitionsAreFoundWithoutRegardToCase) {
  WriteKel(dir_, "hero.kel", Animations({{"walk", "p1"}}));
  ISprite* a = CreateSprite("hero.kel", 1);
  ISprite* b = CreateSprite("HERO.KEL", 1);
  ISprite* c = CreateSprite("hero.kel", 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->def, b->def);
  EXPECT_EQ(a->def->refs, 2);
  EXPECT_NE(c->def, a->def);
  // A clone holds the definition of its model and counts as one more user, so three releases are
  // needed before the definition is freed. The sprite c has its own definition and is left for
  // TearDown.
  ISprite* d = ISprite::Clone(a);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(a->def->refs, 3);
  ISprite::Release(a);
  ISprite::Release(b);
  ISprite::Release(d);
  EXPECT_EQ(GetSpriteDefs()[0].refs, 0);  // all zero again
  EXPECT_EQ(GetSpriteDefs()[0].code, nullptr);
}

TEST_F(SpriteFileTest, BrokenFilesAreRefusedWithALogLine) {
  // Builds the bytes of a well-formed file. Most cases below then damage a single field, so that
  // the refusal can be traced to that field alone.
  auto file = [](const kel::Source& s) {
    std::string bytes, error;
    EXPECT_TRUE(kel::BuildKel(s, bytes, error)) << error;
    return bytes;
  };
  // The string is moved into the writer and taken back after the change, so the caller's string is
  // altered in place.
  auto put16 = [](std::string& b, size_t at, uint16_t v) {
    tools::ByteWriter w(std::move(b));
    w.PatchU16(at, v);
    b = w.Take();
  };
  kel::Source one_image;
  one_image.images.push_back({"a.bmp", 0});
  one_image.parts.push_back(MakePart(0, 1, 0, 0, 4, 4, 0, 0));

  std::string too_many_images;
  {
    kel::Source s;
    // One image more than the 32 a file may have.
    for (int i = 0; i < 33; ++i) s.images.push_back({"a.bmp", 0});
    too_many_images = file(s);
  }
  std::string negative = file(Animations({{"a", "p1"}}));
  // The count of animations is the 16-bit field at byte 10. It is read as signed, so 0xFFFF is -1.
  put16(negative, 10, 0xFFFF);
  std::string beyond = file(Animations({{"a", "p1"}}));
  put16(beyond, 10, 2);  // a second animation entry past the end
  std::string part_image = file(one_image);
  // The header takes 12 bytes and the single image entry 256, so this is the first field of the
  // first part, its image number. With one image only 0 is valid.
  put16(part_image, 12 + 256, 1);
  std::string unterminated = file(one_image);
  // Fills the name field to its last byte, so no zero ends the name within its 252 bytes.
  std::memset(&unterminated[12], 'x', 252);
  auto named = [&](const char* name) {
    kel::Source s = one_image;
    s.images[0].name = name;
    return file(s);
  };
  // Each list takes about 60,000 bytes of code. The first fits by itself, and the second carries
  // the sum past 65,536.
  std::string code_overflow = file(Animations({{"a", "p1-30000"}, {"b", "p1-30000"}}));

  // The bytes of "short" come from a plain literal, so the string ends before the zero and holds
  // five bytes. The "magic" case has the full 12 bytes of a header, so its first four letters are
  // what gets it refused, and that happens without a log line.
  struct Case {
    const char* what;
    std::string bytes;
    const char* log;  // null: nothing logged
  } cases[] = {
      {"short", "KEL3\1\0", "is cut short."},
      {"magic", "KEL2" + std::string(8, '\0'), nullptr},
      {"33 images", too_many_images, "has 33 images (at most 32)."},
      {"negative count", negative, "has a negative count."},
      {"tables beyond the file", beyond, "is cut short."},
      {"part of image 1", part_image, "part 0 names image 1 of 1."},
      {"name without end", unterminated, "image 0 has no name."},
      {"dot dot", named("..x.bmp"), "image name refused: \"..x.bmp\""},
      {"backslash", named("sub\\a.bmp"), "image name refused"},
      {"slash", named("sub/a.bmp"), "image name refused"},
      {"drive", named("Z:a.bmp"), "image name refused"},
      {"code beyond 64 KB", code_overflow, "animations beyond 64 KB of code."},
  };
  for (const Case& c : cases) {
    ClearLog();
    dir_.Write("sprite/bad.kel", c.bytes);
    EXPECT_EQ(CreateSprite("bad.kel", 0), nullptr) << c.what;
    if (c.log) {
      EXPECT_NE(Log().find(std::string("ISprite::LoadSprite: \"bad.kel\"")), std::string::npos) << c.what;
      EXPECT_NE(Log().find(c.log), std::string::npos) << c.what << "\n" << Log();
    } else {
      EXPECT_EQ(Log(), "") << c.what;
    }
    // A refused file must not leave a definition slot in use, whichever check stopped the loading.
    for (int i = 0; i < kSpriteDefCount; ++i) EXPECT_EQ(GetSpriteDefs()[i].refs, 0) << c.what;
  }
  EXPECT_EQ(CreateSprite("missing.kel", 0), nullptr);
}

// A bad text offset or length costs only the animation it belongs to, unlike the faults above,
// which refuse the whole file.
TEST_F(SpriteFileTest, ATextBeyondTheFileDiscardsItsAnimationOnly) {
  std::string bytes, error;
  kel::Source s = Animations({{"a", "p1"}, {"b", "p2"}});
  ASSERT_TRUE(kel::BuildKel(s, bytes, error));
  const size_t entry = kel::AnimationEntryOffset(s, 0);
  // Byte 34 of an animation entry is the low byte of the text length. The text "p1" is two
  // characters long, so a length of 100 runs past the end of the file.
  bytes[entry + 34] = 100;  // length 100 from an offset near the end
  dir_.Write("sprite/t.kel", bytes);
  ISprite* sprite = CreateSprite("t.kel", 0);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(CodeOf(sprite->def, "a"), Words{0xFFFF});
  EXPECT_EQ(CodeOf(sprite->def, "b"), (Words{0xFFFD, 2, 0xFF01, 0xFFFF}));
  EXPECT_NE(Log().find("ISprite::LoadSprite: Animation discarded: Label=a, text beyond the file"), std::string::npos);
}

TEST_F(SpriteFileTest, PlainNames) {
  for (const char* name : {"a.bmp", "chara01.bmp", "表.bmp", "a.b.bmp"}) EXPECT_TRUE(IsPlainSpriteName(name)) << name;
  // "ソ" ends in the byte of a backslash, which is no separator there.
  EXPECT_TRUE(IsPlainSpriteName("ソ.bmp"));
  // Refused are the empty name, a leading "..", either kind of slash anywhere and a drive letter.
  // Single dots inside a name are fine, as "a.b.bmp" shows above.
  for (const char* name : {"", "..", "..\\a.bmp", "a\\b.bmp", "a/b.bmp", "Z:a.bmp", "\\a.bmp", "/etc/passwd"})
    EXPECT_FALSE(IsPlainSpriteName(name)) << name;
}

// The setter returns the old value, so a caller can put it back later. The test ends with the
// switch on again, as it found it.
TEST_F(SpriteFileTest, TheSwitchStartsOnAndReturnsItsPreviousValue) {
  EXPECT_EQ(GetSprite3D(), 1);
  EXPECT_EQ(SetSprite3D(0), 1);
  EXPECT_EQ(SetSprite3D(1), 0);
  EXPECT_EQ(GetSprite3D(), 1);
}

// --- Pictures ------------------------------------------------------------------------------------

class SpriteImageTest : public testing_support::DisplayFixture {
 protected:
  // The display has to exist before a sprite can load pictures into surfaces.
  void SetUp() override {
    DisplayFixture::SetUp();
    InitSpritePool();
  }
  // Sprites go first, because their images hold surfaces of the display that the base class then
  // takes down.
  void TearDown() override {
    ReleaseAllSprites();
    DisplayFixture::TearDown();
  }
  // Writes a picture of one colour, given as 0xRRGGBB, into the folder where sprite files look for
  // their images.
  void Picture(const std::string& name, int w, int h, uint32_t rgb) {
    dir_.Write("sprite/" + name, tools::WriteBmp24(w, h, [rgb](int, int) { return rgb; }));
  }
};

TEST_F(SpriteImageTest, ImagesLoadIntoTheCacheWithABlackKeyAndShareByPath) {
  Picture("a.bmp", 8, 4, 0xFF0000);
  Picture("b.bmp", 2, 2, 0x00FF00);
  kel::Source s;
  // The third name differs from the first only in letter case: the file is still found, but the
  // cache treats it as another picture.
  s.images = {{"a.bmp", 0}, {"b.bmp", 1}, {"A.BMP", 0}};
  s.parts = {MakePart(1, 1, 0, 0, 2, 2, -1, -1)};
  WriteKel(dir_, "two.kel", s);
  ISprite* sprite = CreateSprite("two.kel", 1);
  ASSERT_NE(sprite, nullptr);
  const SpriteDef* def = sprite->def;
  ASSERT_TRUE(def->images[0] && def->images[1] && def->images[2]);
  EXPECT_EQ(def->images[0]->surface->GetWidth(), 8);
  EXPECT_EQ(def->images[1]->mode, 1);
  // Starts at 1, so that reading 0 proves the key was really written.
  DWORD key = 1;
  ASSERT_EQ(def->images[0]->surface->GetColorKey(&key), 0);
  EXPECT_EQ(key, 0u);
  // The same path (exact comparison): another spelling is another entry.
  EXPECT_NE(def->images[2], def->images[0]);
  // Another file of the same picture, loaded with share set, takes the entry in use; without
  // share it gets one of its own.
  kel::Source other;
  other.images = {{"a.bmp", 0}};
  WriteKel(dir_, "other.kel", other);
  ISprite* shared = CreateSprite("other.kel", 1);
  ISprite* own = CreateSprite("other.kel", 0);
  ASSERT_TRUE(shared && own);
  EXPECT_EQ(shared->def->images[0], def->images[0]);
  // The two users are the definitions of "two.kel" and of the shared "other.kel"; the copy loaded
  // without share counts on its own entry.
  EXPECT_EQ(def->images[0]->refs, 2);
  EXPECT_NE(own->def->images[0], def->images[0]);
  const SpritePart& part = def->parts[0];
  EXPECT_EQ(part.image, 1);
  EXPECT_EQ(part.frame, 1);
  EXPECT_EQ(part.offset_x, -1);
  // The file stores a width, the loaded part a right edge: x 0 plus width 2.
  EXPECT_EQ(part.source.right, 2);
  ISprite::Release(shared);
  EXPECT_EQ(def->images[0]->refs, 1);
}

TEST_F(SpriteImageTest, ModeFourLoadsTheEdgeMapBesideThePicture) {
  Picture("edge.bmp", 4, 4, 0xFFFFFF);
  // The length is given because the data begins with zero bytes, which would otherwise end the
  // string at once.
  dir_.Write("sprite/edge.ant", std::string("\x00\x00\x00\x00\xFF", 5));
  SpriteImage* a = LoadSpriteImage("edge.bmp", 4, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->surface->GetAntiMap(), nullptr);
  EXPECT_EQ(a->surface->GetAntiMapSize(), 5u);
  SpriteImage* b = LoadSpriteImage("edge.bmp", 0, 0, 0);
  ASSERT_NE(b, nullptr);
  ReleaseSpriteImage(a);
  ReleaseSpriteImage(b);
  // Released entries can still be read, since they are slots of a fixed array and not freed
  // memory.
  EXPECT_EQ(a->refs, 0);
  EXPECT_EQ(a->surface, nullptr);
}

TEST_F(SpriteImageTest, TheImageCacheRefusesThe129thImage) {
  Picture("a.bmp", 1, 1, 0xFFFFFF);
  std::vector<SpriteImage*> images;
  for (int i = 0; i < kSpriteImageCount; ++i) {
    // Without share each call takes a new slot although the picture is the same, so the loop fills
    // the cache.
    images.push_back(LoadSpriteImage("a.bmp", 0, 0, 0));
    ASSERT_NE(images.back(), nullptr) << i;
  }
  EXPECT_EQ(LoadSpriteImage("a.bmp", 0, 0, 0), nullptr);
  EXPECT_EQ(LoadSpriteImage("a.bmp", 0, 0, 1), images[0]);  // sharing still works
  EXPECT_EQ(images[0]->refs, 2);
  // A sprite loaded now keeps its image slot empty and still loads.
  kel::Source s;
  s.images = {{"a.bmp", 0}};
  s.parts = {MakePart(0, 1, 0, 0, 1, 1, 0, 0)};
  s.animations = {{"a", "p1"}};
  WriteKel(dir_, "s.kel", s);
  ISprite* sprite = CreateSprite("s.kel", 0);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->def->images[0], nullptr);
  EXPECT_EQ(sprite->SetAnimation("a", kSpriteVisible | kSpriteAnimating, 0), 1);
  sprite->Draw(DD_GetBackBuffer());  // nothing to draw, nothing drawn
  RECT r;
  sprite->GetRect(&r);
  // A left edge of 9999 is what GetRect reports when the frame has no image to measure.
  EXPECT_EQ(r.left, 9999);
  // The first image was handed out a second time by the shared load above, so it needs one release
  // more than the loop gives it.
  ReleaseSpriteImage(images[0]);
  for (SpriteImage* image : images) ReleaseSpriteImage(image);
  for (int i = 0; i < kSpriteImageCount; ++i) EXPECT_EQ(GetSpriteImages()[i].refs, 0);
}

// --- Sounds --------------------------------------------------------------------------------------

class SpriteSoundTest : public sound_test::SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    InitSpritePool();
  }
  void TearDown() override {
    ReleaseAllSprites();
    SoundFixture::TearDown();
  }
  // Sprite texts name a sound without folder or extension, so "hit" in a text stands for
  // "sound/hit.wav".
  void Sound(const std::string& name) {
    Write("sound/" + name + ".wav", sound_test::Wav(22050, 1, 16, sound_test::Samples16({1000, 2000, 3000, 4000})));
  }
};

TEST_F(SpriteSoundTest, SoundsAreLoadedOnceANameAndCountedInOrder) {
  Sound("hit");
  Sound("step");
  // Of the four sounds named here only two load. "hit" gets number 0 and "step" number 1, counted
  // across both animations. The missing one and the one with a path leave no words in the code and
  // use up no number, while the frames around them stay.
  WriteKel(dir_, "s.kel", Animations({{"idle", "p 3,a,(hit)5"}, {"walk", "p(step)1(miss)2(..\\x)3"}}));
  ISprite* sprite = CreateSprite("s.kel", 0);
  ASSERT_NE(sprite, nullptr);
  const SpriteDef* def = sprite->def;
  EXPECT_EQ(CodeOf(def, "idle"), (Words{0xFFFD, 3, 0xFF03, 0, 0xFF04, 0, 5, 0xFF01, 0xFFFF}));
  EXPECT_EQ(CodeOf(def, "walk"), (Words{0xFFFD, 0xFF04, 1, 1, 2, 3, 0xFF01, 0xFFFF}));
  EXPECT_EQ(def->sound_count, 2);
  EXPECT_NE(def->sounds[0], nullptr);
  EXPECT_NE(Log().find("ISprite::LoadSprite: Wave loading failed: Label=walk, \"miss\""), std::string::npos) << Log();
  EXPECT_NE(Log().find("ISprite::LoadSprite: Sound name refused: Label=walk, \"..\\x\""), std::string::npos) << Log();
}

// A definition holds at most 64 sounds, and each mention takes an entry even when the name
// repeats. The sound after the 65th doesn't exist, so a missing failure line shows that loading is
// no longer tried.
TEST_F(SpriteSoundTest, The65thSoundIsIgnoredWithoutALogLine) {
  Sound("hit");
  std::string text = "p";
  for (int i = 0; i < 65; ++i) text += "(hit)";
  text += "1(missing)";
  WriteKel(dir_, "s.kel", Animations({{"many", text}}));
  ISprite* sprite = CreateSprite("s.kel", 0);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->def->sound_count, 64);
  Words code = CodeOf(sprite->def, "many");
  // One word opens the list, 64 sounds take two words each, and the frame, the list end and the
  // end word make three more: 132 in all.
  ASSERT_EQ(code.size(), 1 + 64 * 2 + 3u);
  EXPECT_EQ(code[127], 0xFF04);
  EXPECT_EQ(code[128], 63);
  EXPECT_EQ(code[129], 1);
  EXPECT_EQ(Log().find("Wave loading failed"), std::string::npos) << Log();
}

}  // namespace
