// The script assembler and disassembler: the text form gives the bytes the writer gives, the
// bytes give the text back, and broken input is refused with what is wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/bsf/bsf_text.h"
#include "tools/bsf/bsf_writer.h"

namespace {

using namespace std::string_literals;
using tools::AssembleScript;
using tools::DisassembleScript;
using tools::ScriptWriter;

// The sources are UTF-8 whatever the test's own character set.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Each line here has its counterpart in the writer calls of the first test, in the same order, so
// a line added here needs a call there. The last text ends in a space, which only the quoted form
// makes visible.
const std::string kSource = Utf8(
    u8"# a scene\n"
    u8":start\n"
    u8"bg \"room\"\n"
    u8"bg \"*over\" 10 -20\n"
    u8"music 1 1\n"
    u8"アリス> こんにちは。(空/そら)がきれいですね。\n"
    u8"> \"quoted\" text\n"
    u8"click\n"
    u8"choice \"はい\" \"いいえ\"\n"
    u8"cmp 7 65535\n"
    u8"add 7 -5\n"
    u8"jeq \"start\"\n"
    u8"transition 4 5 1\n"
    u8"transition 3 5\n"
    u8"sys save_point 1\n"
    u8"sys menu_flag 1 1\n"
    u8"sys menu_flag 5\n"
    u8"sys 6\n"
    u8"sys 70\n"
    u8"text \"\\x85\\x40tail \"\n"
    u8":end\n"
    u8"return \"*\"\n");

// Checks both directions against bytes built by hand with ScriptWriter. The Japanese strings are
// spelled as code page 932 bytes because the assembler converts its UTF-8 source to that encoding.
TEST(BsfTest, TheTextFormGivesTheWritersBytesAndBack) {
  ScriptWriter w;
  w.Label("start").Op(4).String("room").Op(4).String("*over").Int(10).Int(-20).Op(28).Word(1).Word(1);
  // One source line, "アリス> ...", becomes two items: the name opcode 2 with its string, then the
  // text.
  w.Op(2).String("\x83\x41\x83\x8A\x83\x58"s).Text("\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x42(\x8B\xF3/\x82\xBB\x82\xE7)\x82\xAA\x82\xAB\x82\xEA\x82\xA2\x82\xC5\x82\xB7\x82\xCB\x81\x42"s);
  // The word after opcode 18 is the number of choices that follow, which the source does not
  // state.
  w.Text("\"quoted\" text").Op(3).Op(18).Word(2).String("\x82\xCD\x82\xA2"s).String("\x82\xA2\x82\xA2\x82\xA6"s);
  // Negative operands are stored modulo 65536, so -5 becomes 65531; the disassembler must still
  // print it as -5, as the last check of this test demands.
  w.Op(23).Word(7).Word(65535).Op(21).Word(7).Word(static_cast<uint16_t>(-5)).Op(13).String("start");
  w.Op(27).Word(4).Word(5).Int(1).Op(27).Word(3).Word(5);
  // The second number of menu_flag is optional: "1 1" writes two Ints, "5" just one. Commands
  // without a name, such as 6 and 70, are given by number.
  w.System(5).Int(1).System(8).Int(1).Int(1).System(8).Int(5).System(6).System(70);
  w.Text("\x85\x40tail "s).Label("end").Op(11).String("*");
  std::string file, error;
  ASSERT_TRUE(AssembleScript(kSource, &file, &error)) << error;
  EXPECT_EQ(file, w.Finish());
  std::string text;
  ASSERT_TRUE(DisassembleScript(file, &text, &error)) << error;
  // The text is not compared with the source, since the comment is gone and some lines take
  // another form. Assembling it again must give the same bytes instead.
  std::string again;
  ASSERT_TRUE(AssembleScript(text, &again, &error)) << error << "\n" << text;
  EXPECT_EQ(again, file) << text;
  EXPECT_NE(text.find(Utf8(u8"name \"アリス\"\n> こんにちは。(空/そら)がきれいですね。\n")), std::string::npos) << text;
  // The byte 0x85 comes back as an escape, while 0x40 comes back as the plain character @.
  EXPECT_NE(text.find("sys menu_flag 5\nsys 6\nsys 70\ntext \"\\x85@tail \"\n:end\n"), std::string::npos) << text;
  EXPECT_NE(text.find("add 7 -5\n"), std::string::npos);
}

// Bare words, variable names, "NAME:" labels and trailing comments are the same items.
TEST(BsfTest, ShortFormsGiveTheSameBytes) {
  // The names stand for numbers: Select is 7, Flag0 is 40 and Time is 15, as the long form shows.
  // A # starts a comment after operands, but in a line that begins with > it belongs to the text.
  const std::string short_form = Utf8(
      u8"start:                 # the first scene\n"
      u8"    bg *lantern 260 120\n"
      u8"    name ミナ\n"
      u8"    cmp Select 2      # the second choice\n"
      u8"    jne start\n"
      u8"    set Flag0 Time\n"
      u8"    > a text keeps its # and its \"quotes\"\n"
      u8"    return *\n");
  const std::string long_form = Utf8(
      u8":start\n"
      u8"bg \"*lantern\" 260 120\n"
      u8"name \"ミナ\"\n"
      u8"cmp 7 2\n"
      u8"jne \"start\"\n"
      u8"set 40 15\n"
      u8"text \"a text keeps its # and its \\\"quotes\\\"\"\n"
      u8"return \"*\"\n");
  std::string a, b, error;
  ASSERT_TRUE(AssembleScript(short_form, &a, &error)) << error;
  ASSERT_TRUE(AssembleScript(long_form, &b, &error)) << error;
  EXPECT_EQ(a, b);
}

// Sources are checked by a part of the message, so its other words can change freely. 70000 is
// refused because a word ends at 65535, and a quoted "7" is a string, not a number.
TEST(BsfTest, BrokenSourcesAndFilesAreRefusedWithWhatIsWrong) {
  struct Case {
    std::string source;
    const char* says;
  } sources[] = {
      {"frobnicate 1", "line 1: unknown opcode"},
      {"\nset 7", "line 2: too few operands"},
      {"set 7 1 2", "too many operands"},
      {"set 7 70000", "does not fit 16 bits"},
      {"set \"7\" 1", "(7) is neither a number nor a variable's name"},
      {"set Nobody 1", "(Nobody) is neither a number nor a variable's name"},
      {"jump \"open", "not closed"},
      {"> !", "above 47"},
      {"sys nothing", "unknown system command"},
      {":", "a label needs a name"},
  };
  for (const Case& c : sources) {
    std::string file, error;
    EXPECT_FALSE(AssembleScript(c.source, &file, &error)) << c.source;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.source << ": " << error;
  }
  // After "BSF1" comes the label table: a name, its zero and a 4-byte offset for each label,
  // closed by an empty name. Offsets count from the start of the file. In the last case the table
  // ends at byte 10 and the item 0x29 starts at 11, so a label at 12 points into its middle. The s
  // suffix keeps the zero bytes; a plain literal would end at the first one.
  struct File {
    std::string bytes;
    const char* says;
  } files[] = {
      {"BSF0\0"s, "not a script file"},
      {"BSF1a\0\x05\0\0\0"s, "label table"},
      {"BSF1\0\x13\0"s, "cut off"},
      {"BSF1\0\x12\0\x01"s, "cut off"},
      {"BSF1\0AB"s, "has no zero"},
      {"BSF1\0\0\x41\x29\0"s, "empty text"},
      {"BSF1a\0\x40\0\0\0\0"s, "past the end"},
      {"BSF1a\0\x0C\0\0\0\0\x29\0"s, "inside an item"},
  };
  for (const File& f : files) {
    std::string text, error;
    EXPECT_FALSE(DisassembleScript(f.bytes, &text, &error)) << f.says;
    EXPECT_NE(error.find(f.says), std::string::npos) << f.says << ": " << error;
  }
}

TEST(BsfTest, TheProgramAssemblesAndDisassemblesFiles) {
  testing_support::TempDir dir;
  dir.Write("in.txt", kSource);
  const std::string program = std::string(VTRL_BINARY_DIR) + "/bsf";
  const std::string in = (dir.path() / "in.txt").string(), scr = (dir.path() / "out.scr").string(),
                    back = (dir.path() / "back.txt").string();
  ASSERT_EQ(std::system((program + " asm " + in + " " + scr).c_str()), 0);
  ASSERT_EQ(std::system((program + " dis " + scr + " " + back).c_str()), 0);
  std::string file, error;
  ASSERT_TRUE(AssembleScript(kSource, &file, &error));
  // Read before the failing run below, which is given the same output path.
  EXPECT_EQ(dir.Read("out.scr"), file);
  dir.Write("bad.txt", "set 1\n");
  EXPECT_NE(std::system((program + " asm " + (dir.path() / "bad.txt").string() + " " + scr + " 2>/dev/null").c_str()), 0);
}

}  // namespace
