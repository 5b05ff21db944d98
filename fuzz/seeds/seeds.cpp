// fuzz_seeds OUT: writes the seed corpus of every fuzz target into OUT/<target>/, each seed made
// by the tools (or by the small generators here) from the readable descriptions below. MP3 and
// coded AVI seeds come from lame and ffmpeg when they are installed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/avi/avi_writer.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/bsf/bsf_text.h"
#include "tools/bsf/bsf_writer.h"
#include "tools/bqm/bqm_writer.h"
#include "tools/bytes/byte_writer.h"
#include "tools/kel/kel_writer.h"
#include "tools/map/map_writer.h"
#include "tools/mkarchive/archive_writer.h"
#include "tools/szdd/szdd_writer.h"
#include "tools/wav/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using tools::ByteWriter;

// The output root, set once in main before any generator runs. Seed puts each corpus in a folder
// below it, while the encoder scratch files lie directly in it, outside every corpus folder, so
// they are not taken for seeds.
fs::path g_out;
// Sticky: Fail sets it and nothing clears it, so one bad seed does not stop the others and main
// still ends with exit code 1.
bool g_failed = false;

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
  g_failed = true;
}

// Writes one seed, replacing a file of the same name. The name only labels the file in the corpus,
// because a target is handed bytes and a size and picks its own path for them. The binary mode
// keeps zero bytes and CR LF as given.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + (dir / name).string());
}

// A file that cannot be opened gives an empty string and no error, so callers read only after the
// command that makes the file has returned 0.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Asks the shell, whose "command -v" exits with 0 when it finds the program. The name goes into
// the command unquoted, so it has to be a plain word, as the literals passed here are.
bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// --- Small generators -----------------------------------------------------------------------------

// A PCM wave of a sine.
std::string Wave(uint32_t rate, uint16_t channels, uint16_t bits, int frames) {
  ByteWriter pcm;
  // Counts samples, not frames: in stereo the two channels take successive points of the same
  // sine, so left and right differ.
  for (int i = 0; i < frames * channels; ++i) {
    const double v = std::sin(i * 0.3);
    // 8-bit PCM is unsigned about 128, so the values run from 28 to 228. 16-bit PCM is signed: a
    // negative sample is sign-extended by the cast to 32 bits, and the mask keeps its low half, so
    // -1 becomes 0xFFFF.
    if (bits == 8) pcm.U8(static_cast<uint32_t>(128 + 100 * v));
    else pcm.U16(static_cast<uint32_t>(static_cast<int16_t>(9000 * v)) & 0xFFFF);
  }
  return tools::WriteWav(rate, channels, bits, pcm.bytes());
}

// A linear congruential generator that wraps at 32 bits. The same count and seed always give the
// same bytes, which keeps the corpus the same from run to run. The top byte is taken because the
// low bits of such a generator repeat after short periods.
std::string Noise(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s.push_back(static_cast<char>(seed >> 24));
  }
  return s;
}

// A raw AVI of 24-bit frames of a pattern.
std::string RawAvi(int width, int height, int frames) {
  tools::RawAvi avi;
  avi.width = width;
  avi.height = height;
  for (int f = 0; f < frames; ++f) {
    std::string frame(static_cast<size_t>(width * height * 3), '\0');
    // Each frame shifts the pattern by 40 so that frames can be told apart: the first byte is 0,
    // 40 and 80 in frames 0, 1 and 2.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>((i * 7 + static_cast<size_t>(f) * 40) & 0xFF);
    avi.frames.push_back(frame);
  }
  return avi.Build();
}

// --- The corpora ----------------------------------------------------------------------------------

void LzSeeds() {
  std::string text;
  // Seven different lines repeated over 40 give the compressor plenty of earlier text to refer
  // back to, while the noise seed below gives it next to none.
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i % 7) + " of the compressed file\r\n";
  Seed("lz", "text.tx_", *szdd::Compress(text, 't'));
  Seed("lz", "noise.da_", *szdd::Compress(Noise(300, 1)));
  Seed("lz", "empty.da_", *szdd::Compress(""));
  Seed("lz", "plain.txt", "not compressed\r\n");
  // Once made the loader ask for about 1 GB: 213 bytes claiming 989,708,769.
  std::string claim = *szdd::Compress(Noise(180, 4));
  // Fixes the file at 213 bytes, however long the compressed noise came out.
  claim.resize(213, '\0');
  ByteWriter lying(claim);
  // In an SZDD header the expanded length is the 32-bit word at offset 10, after the 8-byte
  // signature, the mode byte and the missing name character. The lz target accepts a length of at
  // most 9 times the file, here 1917, so this claim may not be passed on as it stands.
  lying.PatchU32(10, 989708769);
  Seed("lz", "claims_1gb.da_", lying.Take());
}

void ArchiveSeeds() {
  const std::vector<tools::ArchiveMember> members = {
      {"data\\a.dat", "alpha"},
      {"bmp\\b.bmp", tools::WriteBmp24(2, 2, [](int x, int y) { return static_cast<uint32_t>(x * 0x700000 + y * 0x70); })},
      {"script\\start.scr", "text of a script\r\n"},
      {"empty.dat", ""},
  };
  const std::string archive = tools::BuildArchive(members);
  Seed("archive", "game00.dat", archive);
  // The same archive wrapped whole in SZDD, so that the index itself has to be read through the
  // expansion.
  Seed("archive", "compressed.dat", *szdd::Compress(archive));
  Seed("archive", "one.dat", tools::BuildArchive({{"data\\only.dat", "x"}}));
}

void BitmapSeeds() {
  auto gradient = [](int x, int y) { return static_cast<uint32_t>((x * 40) << 16 | (y * 40) << 8 | 0x80); };
  // A width of 5 makes rows of 15 bytes, which BMP pads to 16. The 3 and 7 pixel wide seeds below
  // need padding too, while the 4 pixel wide palette image needs none.
  Seed("bitmap", "rgb24.bmp", tools::WriteBmp24(5, 3, gradient));
  Seed("bitmap", "rgb24_top_down.bmp", tools::WriteBmp24(3, 2, gradient, true));
  Seed("bitmap", "one_pixel.bmp", tools::WriteBmp24(1, 1, [](int, int) { return 0xFFFFFFu; }));
  const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // The remainder keeps each index inside the four palette entries above.
  auto index = [](int x, int y) { return static_cast<uint32_t>((x + y) % 4); };
  Seed("bitmap", "pal8.bmp", tools::WriteBmp8(4, 4, palette, index));
  Seed("bitmap", "pal8_top_down.bmp", tools::WriteBmp8(7, 2, palette, index, true));
}

// Runs once for each target that takes sound files. A missing lame only leaves out the MP3 seed
// and is no failure, but a lame that is present and fails is one.
void WaveSeeds(const std::string& target) {
  Seed(target, "mono16.wav", Wave(22050, 1, 16, 64));
  Seed(target, "stereo8.wav", Wave(11025, 2, 8, 40));
  // No frames at all: a valid header in front of an empty data block.
  Seed(target, "header_only.wav", Wave(44100, 1, 16, 0));
  if (!Have("lame")) {
    std::fprintf(stderr, "fuzz_seeds: lame is not installed; no MP3 seeds\n");
    return;
  }
  const fs::path wav = g_out / "tmp-sine.wav", mp3 = g_out / "tmp-sine.mp3";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before lame opens it. A named stream would have to be closed first.
  std::ofstream(wav, std::ios::binary) << Wave(22050, 1, 16, 2000);
  const std::string command =
      "lame --quiet --cbr -b 16 -m m '" + wav.string() + "' '" + mp3.string() + "'";
  if (std::system(command.c_str()) != 0) Fail("lame failed: " + command);
  else Seed(target, "sine.mp3", ReadFile(mp3));
  // Both go whether or not lame succeeded; removing a file that was never made is not an error
  // here.
  fs::remove(wav);
  fs::remove(mp3);
}

void MovieSeeds() {
  Seed("movie", "raw.avi", RawAvi(8, 6, 3));
  // With a single frame, the first, middle and last frames the movie target asks for are all frame
  // 0.
  Seed("movie", "one_frame.avi", RawAvi(3, 2, 1));
  if (!Have("ffmpeg")) {
    std::fprintf(stderr, "fuzz_seeds: ffmpeg is not installed; no coded AVI seeds\n");
    return;
  }
  const fs::path raw = g_out / "tmp-frames.bgr", avi = g_out / "tmp-coded.avi";
  // Three frames of 8 x 8 pixels at 3 bytes each, 576 bytes in all. Raw video has no header, so
  // this count must agree with the size and pixel format on the ffmpeg command line.
  std::ofstream(raw, std::ios::binary) << Noise(8 * 8 * 3 * 3, 9);
  // Both codecs write to the same scratch file, which -y lets ffmpeg overwrite, so each result is
  // read into its seed before the next round.
  for (const char* codec : {"msvideo1", "mjpeg"}) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgr24 -s 8x8 -framerate 15 -i '" +
                                raw.string() + "' -c:v " + codec + (std::string(codec) == "mjpeg" ? " -pix_fmt yuvj420p" : "") +
                                " '" + avi.string() + "'";
    if (std::system(command.c_str()) != 0) Fail("ffmpeg failed: " + command);
    else Seed("movie", std::string(codec) + ".avi", ReadFile(avi));
  }
  fs::remove(raw);
  fs::remove(avi);
}

void SpriteSeeds() {
  const char* sources[][2] = {
      {"walk.kel",
       "format KEL3\n"
       "image a.bmp 0\n"
       "record 1 2 3 4 5 6 7 8\n"
       "strip 0 1 4 4 4 0 0\n"
       "anim walk s80p1-4m8,0\n"
       "anim idle p1,2\n"
       "anim hit p1(s)p2\n"},
      {"quad3d.kel",
       "format KEX3\n"
       "image a.bmp 1\n"
       "part 0 1 0 0 8 8 -4 -8\n"
       "anim fly p1m1.25,-.5,,2s20p1-1\n"},
      {"modes.kel",
       "format KEL3\n"
       "image a.bmp 2\n"
       "image a.bmp 3\n"
       "part 1 1 2 2 4 4 1 1\n"
       "anim a pabc\n"},
  };
  for (const auto& [name, text] : sources) {
    kel::Source source;
    std::string bytes, error;
    // BuildKel runs only on a source that parsed, and error holds the message of whichever step
    // failed. The seed is then skipped, so no half-built file enters the corpus.
    if (!kel::ParseSource(text, source, error) || !kel::BuildKel(source, bytes, error)) {
      Fail(std::string(name) + ": " + error);
      continue;
    }
    Seed("sprite", name, bytes);
  }
  const char* texts[] = {"s80p1-4m8,0", "S80 P1-4 M8 , 0", "p 3,a,5", "p-3p-2", "p5-3,7", "p1,2x", "s12.9",
                         "m1.25,-.5", "m-7.9,3", "p1,2s50p3", "p65279", "p1(s)p2(s)", "p1m1.25, -.5,,2"};
  int n = 0;
  // These are bare texts for a target of their own, stored without a closing zero. The names
  // follow the position in the list, text0 to text12, so an entry put in the middle renames those
  // after it.
  for (const char* text : texts) Seed("sprite_text", "text" + std::to_string(n++), text);
}

void ModelSeeds() {
  // The texture name t.bmp must match the file the model target writes into its model folder at
  // start-up. Vertex indices count through the whole file, not per material: the second triangle
  // of textured.bqm uses 3 to 5.
  const char* sources[][2] = {
      {"square.bqm",
       "material diffuse 1 0 0 1\n"
       "vertex -1 -1 0\nvertex 1 -1 0\nvertex 1 1 0\nvertex -1 1 0\n"
       "triangle 0 2 1\ntriangle 0 3 2\n"},
      {"textured.bqm",
       "texture t.bmp\n"
       "material texture 0 ambient 0.5 0.5 0.5 1 power 4\n"
       "vertex 0 0 0 0 0\nvertex 1 0 0 1 0\nvertex 0 1 0 0 1\n"
       "triangle 0 1 2\n"
       "material specular 1 1 1 1\n"
       "vertex 0 0 1\nvertex 1 0 1\nvertex 0 1 1\n"
       "triangle 3 4 5\n"},
  };
  for (const auto& [name, text] : sources) {
    std::string bytes, error;
    if (!bqm::Compile(text, &bytes, &error)) {
      Fail(std::string(name) + ": " + error);
      continue;
    }
    Seed("model", name, bytes);
  }
}

void MapSeeds() {
  // The names t.bmp and m.bqm must stay those the map target creates in its texture and model
  // folders, or these maps would ask for files that are not there.
  const char* sources[][2] = {
      {"field.map",
       "size 3 2\n"
       "ambient 0.6 0.6 0.7 1\n"
       "light directional diffuse 1 1 0.9 1 direction 0 -1 0.5\n"
       "texture t.bmp colorkey\n"
       "model m.bqm blend 1\n"
       "cells top 1 topuv 0 4 0 0 4 4 4 0 colours 0xFF808080\n"
       "cell 1 0 heights 1 1 0 0 east 1 south 1 model 1 angles 0 90 0 scale 0.5\n"
       "cell 2 1 smooth 1 1 1 1 topdiag 1\n"},
      {"water.map",
       "size 3 3\n"
       "water level 0.5 colour 0.2 0.4 0.8 alpha 0.7 mirror 1\n"
       "texture t.bmp\n"
       "cells top 1 water 1 topuv 0 4 0 0 4 4 4 0\n"
       "cell 0 0 height 2 water 0\n"},
      {"old.map",
       "version 514\n"
       "cellsize 400\n"
       "size 2 1\n"
       "light point position 1 2 3 range 10 attenuation 1 0 0\n"
       "texture t.bmp\n"
       "cells top 1 topuv 0 4 0 0 4 4 4 0 colour 2 0xFF112233\n"},
  };
  for (const auto& [name, text] : sources) {
    std::string bytes, error;
    if (!tools::MakeMap(text, &bytes, &error)) {
      Fail(std::string(name) + ": " + error);
      continue;
    }
    Seed("map", name, bytes);
  }
  // Once undefined: a light type beyond the light's enumeration, and colours no int holds.
  tools::MapText hostile;
  // Filled in directly and written by WriteMap, without going through the text form and MakeMap
  // that the maps above use.
  hostile.Resize(2, 2);
  hostile.textures = {{"t.bmp"}};
  for (auto& cell : hostile.cells) {
    cell.top = 1;
    cell.water = 1;
  }
  hostile.light.on = 1;
  hostile.light.type = -1;
  hostile.ambient[0] = INFINITY;
  hostile.ambient[1] = NAN;
  // Above the largest 32-bit int, 2,147,483,647, though an ordinary finite float; the infinities
  // and NaN around it cover the other values that have no int.
  hostile.ambient[2] = 3e9f;
  hostile.water_level = 1.0f;
  hostile.water_colour[0] = -INFINITY;
  hostile.water_colour[1] = 1e30f;
  hostile.water_alpha = NAN;
  Seed("map", "hostile_light.map", tools::WriteMap(hostile));
}

// The edge map of the fuzz target's 12 x 9 picture (a disc of radius 4 about (6, 4)): each
// opaque pixel with a clear neighbour is a marked cell naming that side, distance 1.
void AntiMapSeeds() {
  // The comparison is strict, so the pixel at (10, 4), exactly 4 from the centre, is clear. The
  // disc covers x 3 to 9 and y 1 to 7.
  auto opaque = [](int x, int y) { return x >= 0 && y >= 0 && x < 12 && y < 9 && (x - 6) * (x - 6) + (y - 4) * (y - 4) < 16; };
  ByteWriter map, runs;
  for (int y = 0; y < 9; ++y) {
    int clear = 0;
    for (int x = 0; x < 12; ++x) {
      uint32_t cell = 0;
      if (opaque(x, y)) {
        if (!opaque(x + 1, y)) cell |= 0x80;
        if (!opaque(x - 1, y)) cell |= 0x40;
        if (!opaque(x, y + 1)) cell |= 0x20;
        if (!opaque(x, y - 1)) cell |= 0x10;
        // A marked cell thus has 9 as its low half: the rightmost pixel (9, 4) gives 0x89 and the
        // topmost (6, 1) gives 0x19. It can therefore never be mistaken for the run code 0x0F or
        // the row end 0xFF.
        if (cell) cell |= 0x08 | 1;
      }
      map.U8(cell);
      // The same row with its unmarked pixels as counted runs.
      if (cell) {
        // A pending run has to go out before the marked cell that ends it. Row 4 becomes a run of
        // 3, 0x49, a run of 5, 0x89 and a run of 2, which adds up to the 12 pixels of the row.
        if (clear) runs.U8(0x0F).U16(static_cast<uint32_t>(clear));
        clear = 0;
        runs.U8(cell);
      } else {
        ++clear;
      }
    }
    // Runs do not cross rows: what is left is written before the row end, so row 0, with no marked
    // cell, is one run of 12.
    if (clear) runs.U8(0x0F).U16(static_cast<uint32_t>(clear));
    map.U8(0xFF);
    runs.U8(0xFF);
  }
  Seed("antimap", "disc.ant", map.Take());
  Seed("antimap", "disc_runs.ant", runs.Take());
}

void RegistrySeeds() {
  // The first key and its MusicMode, Title and WindowRect are ones the registry target asks for by
  // name. Quote and the second key are not, and are there for their escapes: quotes, backslashes,
  // raw bytes and brackets written as %5b and %5d.
  Seed("registry", "main.txt",
       "[HKEY_CURRENT_USER\\Software\\Brackwell\\Vantrell\\Main]\n"
       "\"MusicMode\"=dword:00000001\n"
       "\"Title\"=sz:\"Vantrell\\x00\"\n"
       "\"WindowRect\"=binary:0a 00 00 00 14 00 00 00 8a 02 00 00 f4 01 00 00\n"
       "\"Quote \\\" and \\\\\"=sz:\"\\x82\\xa0\"\n"
       "[HKEY_CURRENT_USER\\Software\\Brackwell\\%5bodd%5d]\n"
       "\"V\"=dword:ffffffff\n");
  Seed("registry", "empty.txt", "");
}

// Save files: a header with the variables, one with a party block behind it, the zero header
// of a save before the first save point, and a block that claims more than the file holds.
void SaveSeeds() {
  auto header = [](uint32_t size, uint32_t chapter, uint32_t time, uint32_t block) {
    ByteWriter w;
    w.U32(size).U32(chapter).U32(time).U32(block);
    // Four 32-bit words and 512 variables of 16 bits make 16 + 1024 = 1040 bytes, the size the
    // seeds pass in the first word.
    for (int i = 0; i < 512; ++i) w.U16(static_cast<uint32_t>(i * 37 & 0xFFFF));
    return w.Take();
  };
  ByteWriter party;
  for (uint32_t v : {28u, 690u, 40u, 8u, 99u, 69u, 3u}) party.U32(v);
  // Seven words (28 bytes) and these 662 bytes make 690, the number that stands both in the
  // block's second word and in the header of party.dat. Changing one part means changing all of
  // them.
  for (int i = 0; i < 320 + 198 + 138 + 6; ++i) party.U8(static_cast<uint32_t>(i & 0xFF));
  const std::string block = party.Take();
  Seed("save", "variables.dat", header(1040, 2, 3, 0));
  Seed("save", "party.dat", header(1040, 12, 7, 690) + block);
  Seed("save", "zero.dat", std::string(1040, '\0'));
  // The header claims 690 bytes of block but only 300 follow.
  Seed("save", "short_block.dat", header(1040, 1, 1, 690) + block.substr(0, 300));
}

// The extras record: a whole one with some pictures and replays seen, words other than 1, and
// records a byte short and a byte long.
void ExtrasSeeds() {
  ByteWriter w;
  // 174 words of 4 bytes are the 696 the extras target expects. Multiples of 3 are tested first,
  // so word 21 is 1 while words 7 and 14 are 2, a value that must not count as seen.
  for (int i = 0; i < 174; ++i) w.U32(i % 3 == 0 ? 1u : i % 7 == 0 ? 2u : 0u);
  const std::string record = w.Take();
  Seed("extras", "record.dat", record);
  Seed("extras", "short.dat", record.substr(0, 695));
  Seed("extras", "long.dat", record + "x");
}

// Message texts (a first byte choosing name, face and a fresh window, then code page 932 text):
// a bracketed line, a long text with a full stop at the line's end, ruby, broken ruby, a text
// without its zero, and a line that fills up just before its zero.
void TextLayoutSeeds() {
  const std::string open = "\x81\x75", close = "\x81\x76", stop = "\x81\x42", a = "\x82\xa0";
  // Holds 19 two-byte characters, not 20: the full stop added after it in long.txt is the
  // twentieth.
  std::string twenty;
  for (int i = 0; i < 19; ++i) twenty += a;
  // The closing zero is appended as a string of its own, because text taken from a plain literal
  // ends before its zero.
  Seed("text_layout", "bracket.txt", std::string("\x05") + open + a + a + close + std::string(1, '\0'));
  Seed("text_layout", "long.txt", std::string("\x04") + twenty + stop + twenty + twenty + std::string(1, '\0'));
  Seed("text_layout", "ruby.txt", std::string("\x03(") + a + a + "/" + a + ")" + a + std::string(1, '\0'));
  Seed("text_layout", "broken_ruby.txt", std::string("\x00(") + a + "/" + a);
  Seed("text_layout", "no_zero.txt", std::string("\x01") + twenty + twenty);
  Seed("text_layout", "full.txt", std::string("\x00") + twenty + stop + std::string("\0\0\0", 3));
}

// Description files of the updater: every path type, every command, the [Msg] escapes, CR LF
// and LF, quotes, and names with a 0x5C trail byte ("\x95\x5C" is one character).
void UpdateIniSeeds() {
  Seed("update_ini", "full.ini",
       "[Information]\r\nApplication=Vantrell\r\nPath=4\r\nCommand=4\r\nError=1\r\n"
       "[Msg]\r\nUpdate=%a%nversion 2%%\r\nComplete=\"done %'%\"\"\r\nNoInstall=100%\r\n"
       "[Path1]\r\nType=IniDirect\r\nParam1=C:\\Game\r\n"
       "[Path2]\r\nType=RegInside\r\nParam1=HKEY_CURRENT_USER\\Software\\Maker\\Game\\\r\nParam2=Setup\r\n"
       "Param3=1\r\nParam4=-dir=\r\n"
       "[Path3]\r\nType=Copy\r\nParam1=1\r\n"
       "[Path4]\r\nParam1=hkey_current_user\\Software\\Maker\\Game\r\nParam2=Setup\r\n"
       "[Command1]\r\nType=AddPath\r\nPath=1\r\nParam1=IniDirect\r\nParam2=data\r\n"
       "[Command2]\r\nType=ChangePath\r\nPath=4\r\nParam1=Copy\r\nParam2=3\r\n"
       "[Command3]\r\nType=Copy\r\nPath=1\r\nParam2=2\r\nParam3=data\\\x95\x5C.dat\r\nParam4=..\\x\r\n"
       "[Command4]\r\nType=MakeDir\r\nPath=3\r\nParam1=save\r\n");
  // Path1 and Path2 copy each other, so following either leads back to it. Path3 copies from -2
  // and the command from 0, numbers that no section has. The mixed case of the section and key
  // names is part of the test data.
  Seed("update_ini", "cycle.ini",
       "[information]\npath=3\ncommand=1\n[Path1]\ntype=copy\nparam1=2\n[Path2]\ntype=copy\nparam1=1\n"
       "[Path3]\nType=Copy\nParam1=-2\n[Command1]\nType=AddPath\nPath=1\nParam1=Copy\nParam2=0\n");
  // The second section name is one code page 932 character whose trail byte 0x5D is also the
  // closing bracket, so a search byte by byte would end the name too early. Around it are a
  // section that is never closed, a negative count and a value ending in a lone percent sign.
  Seed("update_ini", "odd.ini",
       "; comment\n[Information\nPath = -7 \n[\x83\x5D]\n\x95\x5C='quoted'\n[Msg]\nUpdate=\x95%\n"
       "[Path1]\nType=RegDirect\nParam1=\\\nParam2=\n");
  Seed("update_ini", "empty.ini", "");
}

}  // namespace

// Scripts: scenes with text, names, ruby, choices, calls and returns, waits and variables, from
// the text form; and a cut-off operand and a label table without its end.
void ScriptSeeds() {
  // The script target starts the first two labels of a file's table and one that does not exist,
  // so code under further labels runs only when a jump, call or choice leads there.
  const std::pair<const char*, const char*> sources[] = {
      {"scene.scr",
       "start:\n bg room\n name Ann\n > Hello (sky/sora) and more text that runs on past the end of its line\n click\n"
       " set 1 3\n add 1 -5\n cmp 1 0\n jeq done\n wait 5\ndone:\n return *\n"},
      {"calls.scr",
       "start:\n call * sub\n choice yes no maybe\n switch a b *\na:\n chain * b\nb:\n idle\n return *\n"
       "sub:\n musickeep\n set Select 2\n return b\n"},
      {"pictures.scr",
       "start:\n bg +over 10 20\n stand mina\n stand +gard\n stand *\n face face\n fadein 3\n"
       " transition 4 2 1\n transition 3 0\n keepbg\n restorebg\n clearbg 2\n sound +wind\n soundwait 0\n"
       " movie none 0 0\n sys 52\n sys 70\n return *\n"},
  };
  for (const auto& [name, text] : sources) {
    std::string file, error;
    if (!tools::AssembleScript(text, &file, &error)) Fail(std::string("script seed ") + name + ": " + error);
    Seed("script", name, file);
  }
  tools::ScriptWriter cut;
  cut.Label("start").Op(19).Word(1);
  Seed("script", "cut.scr", cut.Finish());
  // The length is given because the text contains zeros: 4 bytes of signature, 6 of name with its
  // zero and 4 of offset make 14, and the file stops there.
  Seed("script", "table.scr", std::string("BSF1start\0\x05\0\0\0", 14));
}

// Exit codes: 2 for wrong usage, 1 when some seed failed, 0 otherwise, including when lame or
// ffmpeg is missing.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  g_out = argv[1];
  // Only what is written here is a seed: a corpus run by hand that grew into a folder goes.
  std::error_code ec;
  // Deletes everything in OUT, so it must be a folder that holds nothing else. Errors are not
  // reported at this point; if the folder cannot be made, the create_directories call in Seed,
  // which takes no error code, throws.
  fs::remove_all(g_out, ec);
  fs::create_directories(g_out, ec);
  LzSeeds();
  ArchiveSeeds();
  BitmapSeeds();
  WaveSeeds("wave");
  WaveSeeds("music");
  MovieSeeds();
  SpriteSeeds();
  ModelSeeds();
  MapSeeds();
  AntiMapSeeds();
  RegistrySeeds();
  SaveSeeds();
  ExtrasSeeds();
  TextLayoutSeeds();
  UpdateIniSeeds();
  ScriptSeeds();
  return g_failed ? 1 : 0;
}
