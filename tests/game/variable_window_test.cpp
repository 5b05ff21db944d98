// The script variables and their list window: the checked numbers, the window the hidden word
// opens (in a window only), the rows of the named variables, values the script changes shown at
// once, and values edited in the list stored with their low 16 bits.
#include <gtest/gtest.h>

#include <string>

#include "engine/graphics/display.h"
#include "game/scenario/variable_window.h"
#include "game/shell/main_window.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "tests/game/scenario_fixture.h"

namespace {

using namespace win;
using scenario_test::ScenarioFixture;

class VariableWindowTest : public ScenarioFixture {
 protected:
  void TearDown() override {
    if (HWND w = GetVariableWindow()) SendMessageA(w, WM_CLOSE, 0, 0);
    ScenarioFixture::TearDown();
  }
  static void Type(const char* word) {
    for (const char* p = word; *p; ++p) MainWndProc(TheShell().main_window, WM_CHAR, static_cast<unsigned char>(*p), 0);
  }
  static HWND List() { return GetDlgItem(GetVariableWindow(), 1004); }
  static std::string Cell(int row, int column) {
    char text[64] = {};
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(List(), LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
  }
  // The list's end of an edit of a row's value, as the list view tells it.
  static void EndEdit(int row, const char* text) {
    NMLVDISPINFOA info = {};
    info.hdr.hwndFrom = List();
    info.hdr.idFrom = 1004;
    info.hdr.code = LVN_ENDLABELEDITA;
    info.item.iItem = row;
    info.item.pszText = const_cast<char*>(text);
    SendMessageA(GetVariableWindow(), WM_NOTIFY, 1004, reinterpret_cast<LPARAM>(&info));
  }
};

TEST_F(VariableWindowTest, NumbersOutsideTheBlockAreRefusedWithALogLine) {
  SetScriptVar(511, 70000);
  EXPECT_EQ(GetScriptVar(511), 4464);
  SetScriptVar(512, 1);
  SetScriptVar(-1, 1);
  EXPECT_EQ(GetScriptVar(512), 0);
  EXPECT_EQ(GetScriptVar(-7), 0);
  EXPECT_NE(Log().find("script:SetScriptVar: variable 512 is not one of 0-511."), std::string::npos);
  EXPECT_NE(Log().find("script:GetScriptVar: variable -7 is not one of 0-511."), std::string::npos);
  ScriptVars[7] = 5;
  ScriptVars[300] = 5;
  ClearScriptVars(VarSelect);
  EXPECT_EQ(ScriptVars[7], 0);
  EXPECT_EQ(ScriptVars[300], 0);
  EXPECT_STREQ(ScriptVarName(VarMoney), "Money");
  EXPECT_STREQ(ScriptVarName(42), "Flag2");
  EXPECT_STREQ(ScriptVarName(264), "");
}

TEST_F(VariableWindowTest, TheHiddenWordOpensTheListOfNamedVariables) {
  SetScriptVar(VarMoney, 1200);
  tools::ScriptWriter w;
  w.Label("a").Op(41).Op(41).Op(41);
  ASSERT_EQ(ExecScript(WriteScript("main", w).c_str(), "a"), 1);
  RunScript(16);
  EXPECT_EQ(GetVariableWindow(), nullptr);
  Type("xtallowed");
  RunScript(16);
  ASSERT_NE(GetVariableWindow(), nullptr);
  EXPECT_EQ(SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0), kNamedScriptVars);
  EXPECT_EQ(Cell(VarMoney, 0), "1200");
  EXPECT_EQ(Cell(VarMoney, 1), "Money");
  EXPECT_EQ(Cell(263, 0), "0");
  // The game keeps the focus.
  EXPECT_EQ(GetActiveWindow(), TheShell().main_window);
  // Closing forgets it, so that the word opens it again.
  SendMessageA(GetVariableWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(GetVariableWindow(), nullptr);
  Type("tallowed");
  RunScript(16);
  EXPECT_NE(GetVariableWindow(), nullptr);
}

TEST_F(VariableWindowTest, ScriptChangesShowAtOnceAndEditsKeepSixteenBits) {
  OpenVariableWindow();
  ASSERT_NE(GetVariableWindow(), nullptr);
  tools::ScriptWriter w;
  w.Label("a").Op(19).Word(VarSelect).Word(12).Op(41);
  ASSERT_EQ(ExecScript(WriteScript("main", w).c_str(), "a"), 1);
  RunScript(16);
  EXPECT_EQ(Cell(VarSelect, 0), "12");
  EndEdit(VarSelect, "70000");
  EXPECT_EQ(GetScriptVar(VarSelect), 4464);
  EXPECT_EQ(Cell(VarSelect, 0), "4464");
  EndEdit(VarSelect, nullptr);  // a cancelled edit changes nothing
  EXPECT_EQ(GetScriptVar(VarSelect), 4464);
  EndEdit(VarSelect, "-1");
  EXPECT_EQ(Cell(VarSelect, 0), "65535");
}

}  // namespace
