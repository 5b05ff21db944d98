// The message window's line layout, read as the text draws it makes: the name line, the first
// text line, indentation, the characters that may not begin a line, ruby, lines beside a face,
// and texts that are cut off or broken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/scenario/text_layout.h"

namespace {

// Twenty double-byte characters.
const std::string kTwenty = "あいうえおかきくけこさしすせそたちつてと";

struct Lines {
  std::vector<LineLayout> lines;
  size_t position = 0;
  int line = 0;
};

// Lays out the bytes line by line as the interpreter does while the text goes on.
Lines LayOut(const std::string& bytes, int line, const char* speaker = nullptr, bool face = false,
           size_t max_lines = 8) {
  Lines run;
  run.line = line;
  do {
    LineInput in;
    in.line = run.line;
    in.speaker = speaker;
    in.face = face;
    in.script = reinterpret_cast<const uint8_t*>(bytes.data());
    in.size = bytes.size();
    in.position = run.position;
    run.lines.push_back(LayoutLine(in));
    run.position = run.lines.back().position;
    run.line = run.lines.back().line;
  } while (run.lines.back().in_text && run.lines.size() < max_lines);
  return run;
}

std::string Text(const char* s) { return std::string(s) + '\0'; }

TextCall Call(int x, int y, int size, win::COLORREF colour, const std::string& text) {
  return TextCall{x, y, size, colour, text};
}

}  // namespace

TEST(TextLayout, NameLineThenTextOnLineOne) {
  const std::string script = Text("「やあ」");
  const Lines run = LayOut(script, -1, "ユウ");
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_TRUE(run.lines[0].clear);
  EXPECT_EQ(run.lines[0].position, 0u) << "the name line consumes no text";
  EXPECT_EQ(run.lines[0].calls, std::vector<TextCall>{Call(13, 13, 26, kSpeakerNameColour, "ユウ")});
  EXPECT_FALSE(run.lines[1].clear);
  EXPECT_EQ(run.lines[1].calls, std::vector<TextCall>{Call(0, 51, 26, kMessageTextColour, "「やあ」")});
  EXPECT_EQ(run.position, script.size());
  EXPECT_EQ(run.line, 2);
  EXPECT_FALSE(run.lines[1].in_text);
}

TEST(TextLayout, WithoutANameTextStartsOnLineOneIndented) {
  for (int start : {-1, 0}) {
    const Lines run = LayOut(Text("やあ"), start);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(run.lines[0].clear);
    EXPECT_EQ(run.lines[0].calls, std::vector<TextCall>{Call(0, 51, 26, kMessageTextColour, "　やあ")});
    EXPECT_EQ(run.line, 2);
  }
  // A further text goes on below, without clearing.
  const Lines next = LayOut(Text("つぎ"), 2);
  EXPECT_FALSE(next.lines[0].clear);
  EXPECT_EQ(next.lines[0].calls[0].y, 13 + 38 * 2);
}

TEST(TextLayout, LineBreaksKeepOrMoveCharactersThatMayNotBeginALine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // The indent and 20 characters fill 21; "。" may end the line as its 22nd character.
      {"full stop kept", kTwenty.substr(0, 38) + "。", {"　" + kTwenty.substr(0, 38) + "。"}},
      {"ordinary character moves", kTwenty + "な", {"　" + kTwenty.substr(0, 38), "　とな"}},
      {"closing bracket and full stop move together",
       "「" + kTwenty.substr(0, 36) + "に」。",
       {"「" + kTwenty.substr(0, 36) + "に", "　」。"}},
      {"one no-start character is appended", "「" + kTwenty.substr(0, 36) + "に」", {"「" + kTwenty.substr(0, 36) + "に」"}},
  };
  for (const Case& c : cases) {
    const Lines run = LayOut(Text(c.text.c_str()), 1);
    std::vector<std::string> drawn;
    for (const LineLayout& line : run.lines)
      for (const TextCall& call : line.calls) drawn.push_back(call.text);
    EXPECT_EQ(drawn, c.lines) << c.name;
    EXPECT_FALSE(run.lines.back().in_text) << c.name;
  }
}

TEST(TextLayout, RubyIsCentredOverItsBaseAndMovesWhole) {
  // Indent (2 bytes) + base of 4 bytes, reading of 6: 2×13 + 4×13÷2 − 6×10÷4 = 37.
  Lines run = LayOut(Text("(漢字/かんじ)です"), 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].calls,
            (std::vector<TextCall>{Call(37, 40, 10, kMessageTextColour, "かんじ"),
                                   Call(0, 51, 26, kMessageTextColour, "　漢字です")}));

  // A reading that begins with "*" loses it; an empty reading draws nothing.
  run = LayOut(Text("(空/*そら)(海/)"), 1);
  EXPECT_EQ(run.lines[0].calls,
            (std::vector<TextCall>{Call(0 + 2 * 13 + 13 - 10, 40, 10, kMessageTextColour, "そら"),
                                   Call(0, 51, 26, kMessageTextColour, "　空海")}));

  // 19 characters and the indent leave 2 bytes: a base of two characters goes to the next line.
  run = LayOut(Text((kTwenty.substr(0, 36) + "(漢字/かんじ)").c_str()), 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0].calls.back().text, "　" + kTwenty.substr(0, 36));
  EXPECT_EQ(run.lines[1].calls,
            (std::vector<TextCall>{Call(37, 78, 10, kMessageTextColour, "かんじ"),
                                   Call(0, 89, 26, kMessageTextColour, "　漢字")}));
}

TEST(TextLayout, BesideAFaceLinesHoldFifteenFromX156) {
  const Lines run = LayOut(Text(kTwenty.c_str()), 1, nullptr, true);
  ASSERT_EQ(run.lines.size(), 2u);
  // The indent and 13 characters leave room for one that may not begin a line.
  EXPECT_EQ(run.lines[0].calls, std::vector<TextCall>{Call(156, 51, 26, kMessageTextColour, "　" + kTwenty.substr(0, 26))});
  EXPECT_EQ(run.lines[1].calls, std::vector<TextCall>{Call(156, 89, 26, kMessageTextColour, "　" + kTwenty.substr(26))});
  // The name line beside a face starts 13 further on.
  const Lines named = LayOut(Text("や"), -1, "ユウ", true);
  EXPECT_EQ(named.lines[0].calls[0].x, 169);
}

TEST(TextLayout, BrokenMarkupAndCutTextsStayInTheirBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> drawn;
    size_t lines;
  };
  const std::string long_base(50, 'x');
  const std::vector<Case> cases = {
      {"no slash: plain text", Text("(かな)だ"), {"　(かな)だ"}, 1},
      {"no closing bracket: plain text", Text("(か/な"), {"　(か/な"}, 1},
      // A base longer than any line is laid out on the empty line all the same.
      {"base longer than a line", Text(("(" + long_base + "/r)z").c_str()), {"r", "　" + long_base, "　z"}, 2},
      // The text runs into the end of the file without its zero.
      {"no zero at the end", std::string("あいう"), {"　あいう"}, 1},
      // A lead byte with nothing behind it counts as one byte.
      {"lead byte at the end", std::string("\x82"), {"　\x82"}, 1},
      {"empty text", Text(""), {}, 1},
  };
  for (const Case& c : cases) {
    const Lines run = LayOut(c.bytes, 1);
    std::vector<std::string> drawn;
    for (const LineLayout& line : run.lines)
      for (const TextCall& call : line.calls) drawn.push_back(call.text);
    EXPECT_EQ(drawn, c.drawn) << c.name;
    EXPECT_EQ(run.lines.size(), c.lines) << c.name;
    EXPECT_EQ(run.position, c.bytes.size()) << c.name;
    EXPECT_FALSE(run.lines.back().in_text) << c.name;
  }
}

TEST(TextLayout, TheRestOfALineIsTextWhateverItsBytes) {
  // A line that fills up just before the zero ends its text, so the zero and the opcode behind
  // it are not read as a further line.
  const std::string full = kTwenty.substr(0, 38) + "。";
  std::string script = Text(full.c_str()) + std::string("\x00\x00", 2);
  Lines run = LayOut(script, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_FALSE(run.lines[0].in_text);
  EXPECT_EQ(run.position, full.size() + 1);

  // One byte left over that would read as an opcode below 48 is still the text's.
  script = Text((full + "!").c_str()) + std::string("\x0C\x00", 2);
  run = LayOut(script, 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_TRUE(run.lines[0].in_text);
  EXPECT_EQ(run.lines[1].calls[0].text, "　!");
  EXPECT_EQ(run.position, full.size() + 2);
}

TEST(TextLayout, CharacterClasses) {
  EXPECT_TRUE(IsOpeningBracket("「"));
  EXPECT_TRUE(IsOpeningBracket("（"));
  EXPECT_FALSE(IsOpeningBracket("」"));
  EXPECT_FALSE(IsOpeningBracket("("));
  EXPECT_TRUE(IsNoLineStart("。"));
  EXPECT_TRUE(IsNoLineStart("ッ"));
  EXPECT_TRUE(IsNoLineStart("‥"));
  EXPECT_FALSE(IsNoLineStart("あ"));
  EXPECT_FALSE(IsNoLineStart("!"));
}
