// Save files: the snapshot of save points written byte for byte and loaded back, the zero
// header of a save before the first save point, the slot texts of the menu, the questions and
// reports, and broken files refused before anything is reset.
#include "game/scenario/save_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "platform/backend/headless/headless.h"
#include "platform/kernel/files.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "tests/support/temp_dir.h"
#include "tools/bytes/byte_writer.h"

namespace {

using namespace win;
namespace fs = std::filesystem;

// The bytes of a save file: the header words, the 512 variables, then the block.
std::string SaveBytes(uint32_t header_size, uint32_t chapter, uint32_t time, const std::vector<uint16_t>& vars,
                      const std::string& block = "", int64_t claimed_block = -1) {
  // Four 32-bit words (16 bytes) and 512 variables of two bytes (1024) make the 1040 bytes that
  // the tests give as the header size.
  tools::ByteWriter w;
  w.U32(header_size);
  w.U32(chapter);
  w.U32(time);
  // A claimed_block of -1 writes the block's true size; any other value lets a test claim a size
  // that the file does not hold.
  w.U32(claimed_block >= 0 ? static_cast<uint32_t>(claimed_block) : static_cast<uint32_t>(block.size()));
  // Variables beyond the end of vars are written as 0, so {} stands for 512 zeros.
  for (int i = 0; i < kScriptVarCount; ++i) w.U16(i < static_cast<int>(vars.size()) ? vars[i] : 0);
  return w.Take() + block;
}

// A party block of the known layout (690 bytes) whose tables are a pattern of the seed.
std::string PartyBlock(int seed, uint32_t records = 8, uint32_t record_size = 40) {
  tools::ByteWriter w;
  // The second word stays 690 whatever the arguments are, and records changes only its own word:
  // the tables below are always sized for eight records.
  for (uint32_t v : {28u, 690u, record_size, records, 99u, 69u, 3u}) w.U32(v);
  std::string block = w.Take();
  // With 40-byte records: 320 + 198 + 138 + 6 = 662 bytes, and with the 28 bytes of words before
  // them 690. The sizes 198, 138 and 6 are twice the words 99, 69 and 3.
  const size_t tables = record_size * 8 + 198 + 138 + 6;
  for (size_t i = 0; i < tables; ++i) block += static_cast<char>((i * 13 + seed) & 0xFF);
  return block;
}

std::string g_party_saved;  // what the party's writer hands out
// These are globals because the lambdas that fill them capture nothing. They outlive a test, so
// SetUp empties them.
std::vector<std::string> g_party_loaded;
std::vector<std::string> g_calls;

// Runs each test in a temporary program folder, with the calls to the other screens replaced by
// recorders and the message boxes answered by answer_. A test reads the outcome from the files,
// from g_calls and from boxes_.
class SaveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallHeadlessBackend();
    SetProgramFolderForTest(dir_.windows().c_str());
    SetSecondDataRoot("");
    ResetLogForTest();
    fs::create_directories(dir_.path() / "save");
    TheShell() = Shell();
    Flags() = MenuFlags();
    // The snapshot lives outside the fixture; without this reset a test would begin with the save
    // point of the one before it.
    ResetSaveFilesForTest();
    SetPartyBlockCalls(PartyBlockCalls());
    for (int i = 0; i < kScriptVarCount; ++i) SetScriptVar(i, 0);
    g_party_saved.clear();
    g_party_loaded.clear();
    g_calls.clear();
    ScreenCalls& s = Screens();
    s = ScreenCalls();
    s.leave_field = [](int keep) { g_calls.push_back("LeaveField " + std::to_string(keep)); };
    // The two arguments are joined without a space, so AbortBattle(0, 1) is recorded as
    // "AbortBattle 01".
    s.abort_battle = [](int a, int b) { g_calls.push_back("AbortBattle " + std::to_string(a) + std::to_string(b)); };
    s.leave_place_map = [] { g_calls.push_back("LeavePlaceMap"); };
    s.reset_scene = [] { g_calls.push_back("ResetScene"); };
    s.release_title_images = [] { g_calls.push_back("ReleaseTitleImages"); };
    s.end_staff_roll = [] { g_calls.push_back("EndStaffRoll"); };
    s.exec_script = [](const char* path, const char* label) {
      g_calls.push_back(std::string("ExecScript ") + path + " " + label);
      // 1 means that the script was started; a test that needs the failure puts in a lambda
      // returning 0.
      return 1;
    };
    // The policy reads answer_ at the time of each box, so a test can change the answer between
    // two calls.
    user::SetMessageBoxPolicy([this](const user::MessageBoxRequest& r) {
      boxes_.push_back(r.caption + ": " + r.text);
      return answer_;
    });
  }
  void TearDown() override {
    // The policy holds this fixture's address, so it has to go before the fixture does.
    user::SetMessageBoxPolicy(nullptr);
    Screens() = ScreenCalls();
    SetPartyBlockCalls(PartyBlockCalls());
    ResetSaveFilesForTest();
    ResetLogForTest();
  }
  std::string SlotFile(int slot) const {
    char name[32];
    // Two digits with a leading zero: slot 4 is save/save04.dat, and the automatic slot is
    // save/save20.dat.
    std::snprintf(name, sizeof name, "save/save%02d.dat", slot);
    return name;
  }
  std::string Read(int slot) const { return dir_.Read(SlotFile(slot)); }
  bool Exists(int slot) const { return fs::exists(dir_.path() / SlotFile(slot)); }
  std::string Log() const { return dir_.Read("vtrl.log"); }
  static std::vector<uint16_t> Vars() {
    std::vector<uint16_t> v(kScriptVarCount);
    for (int i = 0; i < kScriptVarCount; ++i) v[i] = static_cast<uint16_t>(GetScriptVar(i));
    return v;
  }
  // A state that a scenario might be in: Time 3 of chapter 2, with a few values set.
  static std::vector<uint16_t> SetState(int seed) {
    std::vector<uint16_t> v(kScriptVarCount);
    // The two bytes of a value mostly differ, so a swapped byte order would show: with seed 1,
    // variable 1 is 258 (0x0102). The mask wraps larger values: variable 255 is 65535 + 1, thus 0.
    for (int i = 0; i < kScriptVarCount; ++i) v[i] = static_cast<uint16_t>((i * 257 + seed) & 0xFFFF);
    v[15] = 3;
    v[16] = 2;
    // The largest 16-bit value, to show that a variable comes back unsigned and uncut.
    v[100] = 65535;
    for (int i = 0; i < kScriptVarCount; ++i) SetScriptVar(i, v[i]);
    return v;
  }

  testing_support::TempDir dir_;
  std::vector<std::string> boxes_;
  int answer_ = IDYES;
};

const std::string kLoadScript = "ExecScript ";  // followed by the path of "Main" and "Load"
// The tests compare whole vectors, so the order of these calls counts as well as their presence.
const std::vector<std::string> kResets = {"LeaveField 1", "AbortBattle 01", "LeavePlaceMap",
                                          "ResetScene", "ReleaseTitleImages", "EndStaffRoll"};

TEST_F(SaveFiles, ASavePointsSnapshotIsWrittenByteForByteAndLoadedBack) {
  const std::vector<uint16_t> saved = SetState(1);
  SavePoint(0);
  EXPECT_FALSE(Exists(20)) << "a save point without write writes nothing";
  // The live state moves on; the menu's save writes the snapshot.
  SetScriptVar(50, 1234);
  // The menu id carries the slot: kSaveMenuFirst + 4 saves to slot 4.
  ASSERT_EQ(SaveGame(kSaveMenuFirst + 4), 1);
  // Chapter and time in the header are variables 16 and 15 of the saved state. Variable 50 keeps
  // its old value here, not the 1234 set after the save point.
  const std::string expected = SaveBytes(1040, 2, 3, saved);
  EXPECT_EQ(Read(4), expected);
  EXPECT_EQ(boxes_, std::vector<std::string>{"報告: ゲームデータを保存しました。"});

  // Another seed changes nearly every variable, so the comparison after loading cannot pass on
  // values left over from before.
  SetState(2);
  TheShell().settings.no_rendering = 1;
  boxes_.clear();
  ASSERT_EQ(LoadGame(kLoadMenuFirst + 4), 1);
  EXPECT_TRUE(boxes_.empty());
  std::vector<uint16_t> loaded = saved;
  // The file holds 10 × 257 + 1 = 2571 for this variable; the load puts the setting's 1 over it.
  loaded[10] = 1;  // NoRender comes from the setting
  EXPECT_EQ(Vars(), loaded);
  EXPECT_EQ(Flags().load, 1);
  EXPECT_EQ(Flags().save, 1);
  EXPECT_EQ(Flags().back_to_title, 1);
  std::vector<std::string> calls = kResets;
  // The script starts last, once all the resets are done.
  calls.push_back(std::string("ExecScript ") + GetPath(PATH_SCRIPT, "Main") + " Load");
  EXPECT_EQ(g_calls, calls);
  // Saving at once writes what was loaded.
  ASSERT_EQ(SaveGame(kSaveMenuFirst + 5), 1);
  // Variable 10 is 2571 again in this file: the save writes the snapshot taken from the loaded
  // file, not the live variables with the setting's 1.
  EXPECT_EQ(Read(5), expected);
}

TEST_F(SaveFiles, ThePartyBlockTravelsBehindTheHeader) {
  PartyBlockCalls party;
  // Hands out a fresh copy of g_party_saved at each call, so a test changes the party by assigning
  // that string.
  party.save = [](uint8_t** block) {
    *block = static_cast<uint8_t*>(std::malloc(g_party_saved.size()));
    std::memcpy(*block, g_party_saved.data(), g_party_saved.size());
    return static_cast<int>(g_party_saved.size());
  };
  party.load = [](const uint8_t* block, uint32_t size) {
    g_party_loaded.emplace_back(reinterpret_cast<const char*>(block), size);
    return 1;
  };
  SetPartyBlockCalls(party);
  g_party_saved = PartyBlock(7);
  const std::vector<uint16_t> saved = SetState(3);
  SavePoint(1);  // also the automatic slot, silently
  EXPECT_TRUE(boxes_.empty());
  const std::string expected = SaveBytes(1040, 2, 3, saved, PartyBlock(7));
  EXPECT_EQ(Read(20), expected);
  EXPECT_EQ(GetSaveSnapshot().party_size, 690u);

  ASSERT_EQ(LoadGame(kLoadMenuAuto), 1);
  EXPECT_EQ(g_party_loaded, std::vector<std::string>{PartyBlock(7)});
  g_party_saved = PartyBlock(9);  // the party changed, but no save point came
  ASSERT_EQ(SaveGame(kSaveMenuFirst), 1);
  // Slot 0 gets the block with seed 7: loading made it part of the snapshot, and the writer's new
  // block with seed 9 is not fetched by a save from the menu.
  EXPECT_EQ(Read(0), expected);

  // A file without a block restores only the variables; one of the older 38-byte records loads.
  g_party_loaded.clear();
  // The header words say chapter 1 at time 1 while the variables say 2 and 3; the load does not
  // demand that they agree.
  dir_.Write(SlotFile(1), SaveBytes(1040, 1, 1, saved));
  ASSERT_EQ(LoadGame(kLoadMenuFirst + 1), 1);
  EXPECT_TRUE(g_party_loaded.empty());
  EXPECT_EQ(GetSaveSnapshot().party_size, 0u);
  // This block is 28 + 304 + 342 = 674 bytes long, though its second word still says 690, and it
  // is accepted.
  dir_.Write(SlotFile(2), SaveBytes(1040, 1, 1, saved, PartyBlock(1, 8, 38)));
  ASSERT_EQ(LoadGame(kLoadMenuFirst + 2), 1);
  EXPECT_EQ(g_party_loaded.size(), 1u);
}

TEST_F(SaveFiles, BeforeTheFirstSavePointTheHeaderIsZero) {
  SetState(4);
  PartyBlockCalls party;
  // Saving from the menu must not ask the party for its block; only a save point does that.
  party.save = [](uint8_t**) -> int {
    ADD_FAILURE() << "no save point came";
    return 0;
  };
  SetPartyBlockCalls(party);
  ASSERT_EQ(SaveGame(kSaveMenuFirst + 3), 1);
  // Even the header size word is 0 here, although the live variables are set. The loader accepts
  // such a header as long as no block follows it.
  EXPECT_EQ(Read(3), std::string(1040, '\0'));
  // Loading it gives that zero state back.
  ASSERT_EQ(LoadGame(kLoadMenuFirst + 3), 1);
  EXPECT_EQ(Vars(), std::vector<uint16_t>(kScriptVarCount, 0));
}

TEST_F(SaveFiles, SavePointsOutsideTimesOneToNineTakeNoSnapshot) {
  const std::vector<uint16_t> first = SetState(5);
  SavePoint(0);
  // 0 and 10 lie just outside the range. Each is set over a state with another seed, so a snapshot
  // taken by mistake would differ from the first.
  for (int time : {10, 0, 11}) {
    SetState(6);
    SetScriptVar(15, time);
    SavePoint(1);
    EXPECT_FALSE(Exists(20));
    EXPECT_EQ(std::vector<uint16_t>(GetSaveSnapshot().vars, GetSaveSnapshot().vars + kScriptVarCount), first);
  }
  // 9 is the last time that still takes a snapshot.
  SetScriptVar(15, 9);
  SavePoint(0);
  EXPECT_EQ(GetSaveSnapshot().time_of_day, 9u);
}

TEST_F(SaveFiles, AnOccupiedSlotAsksFirstAndAFailedWriteSaysSo) {
  SetState(7);
  SavePoint(0);
  ASSERT_EQ(SaveGame(kSaveMenuFirst + 6), 1);
  const std::string first = Read(6);
  boxes_.clear();
  // A new time and save point make the snapshot differ from the file, so that a completed
  // overwrite can be told from a refused one.
  SetScriptVar(15, 4);
  SavePoint(0);
  answer_ = IDNO;
  EXPECT_EQ(SaveGame(kSaveMenuFirst + 6), 0);
  EXPECT_EQ(boxes_, std::vector<std::string>{"確認: 上書き保存してもよろしいですか？"});
  EXPECT_EQ(Read(6), first);
  answer_ = IDYES;
  boxes_.clear();
  EXPECT_EQ(SaveGame(kSaveMenuFirst + 6), 1);
  // The question and then the report of success.
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_NE(Read(6), first);
  // The automatic slot never asks.
  boxes_.clear();
  // Saved twice, because the second save surely finds a file in the slot.
  EXPECT_EQ(SaveGame(kSaveMenuAuto), 1);
  EXPECT_EQ(SaveGame(kSaveMenuAuto), 1);
  EXPECT_TRUE(boxes_.empty());
  // Ids that are no Save ids.
  for (int id : {kLoadMenuFirst, kSaveMenuFirst + 20, kSaveMenuFirst - 1, 40093}) EXPECT_EQ(SaveGame(id), 0) << id;

  // A write that fails keeps the old file and the slot's text; only the menu's slots say so.
  const std::string now = Read(6);
  // A save goes through a .tmp file beside the slot's own. A folder of that name makes the write
  // fail before the old file is touched.
  fs::create_directory(dir_.path() / "save" / "save06.dat.tmp");
  fs::create_directory(dir_.path() / "save" / "save20.dat.tmp");
  const std::string text = SlotMenuText(6);
  boxes_.clear();
  EXPECT_EQ(SaveGame(kSaveMenuFirst + 6), 0);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"確認: 上書き保存してもよろしいですか？",
                                              "警告！: ゲームデータの保存に失敗しました。"}));
  EXPECT_EQ(Read(6), now);
  EXPECT_EQ(SlotMenuText(6), text);
  boxes_.clear();
  EXPECT_EQ(SaveGame(kSaveMenuAuto), 0);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SaveFiles, ChapterAndTimeOfDayTexts) {
  const struct {
    uint32_t chapter;
    // Chapter 0 ends in a full-width space, which makes it three characters like the one-digit
    // chapters.
    const char* text;
  } chapters[] = {{0, "序章　"}, {1, "第１章"}, {9, "第９章"}, {10, "第１０章"}, {123, "第１２３章"}};
  for (const auto& c : chapters) EXPECT_EQ(FormatChapter(c.chapter), c.text) << c.chapter;
  // The index is the script's Time, not the hour: Time 3 reads 3時, but Time 1 reads 10時. Times 11
  // and above give an empty text.
  const char* const times[] = {"朝 0時", "朝 10時", "昼 12時", "昼 3時", "夕 5時", "夜 6時",
                               "夜 7時", "夜 8時", "夜 9時", "夜 10時", "夜 11時", "", ""};
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(FormatTimeOfDay(i), times[i]) << i;
  EXPECT_EQ(FormatTimeOfDay(0xFFFFFFFFu), "");
}

TEST_F(SaveFiles, TheMenuShowsEachSlotWithoutMakingFiles) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether TZ was set.
  const std::string saved_tz = old ? old : "";
  // The menu shows the file's time as local time, so the zone is fixed for the expected texts to
  // hold on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // Slot 0: chapter 0 at Time 3; slot 11: chapter 12 at Time 7; slot 20: chapter 1 at Time 1;
  // slot 5: a broken file, which still counts as data.
  const struct {
    int slot;
    std::string bytes;
  } files[] = {{0, SaveBytes(1040, 0, 3, {})}, {11, SaveBytes(1040, 12, 7, {})}, {20, SaveBytes(1040, 1, 1, {})},
               {5, "broken"}};
  // 2026-12-19 08:05 UTC.
  const uint64_t ticks = (1797667500ull + 11644473600ull) * 10000000ull;
  const FILETIME when = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  for (const auto& f : files) {
    dir_.Write(SlotFile(f.slot), f.bytes);
    // Opened only after the bytes are written, since writing would set a new time. OPEN_EXISTING
    // also checks that GetPath names the same file as SlotFile.
    HANDLE file = CreateFileA(GetPath(PATH_SAVE, f.slot), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &when);
    CloseHandle(file);
  }
  HMENU menu = CreatePopupMenu();
  HMENU load = CreatePopupMenu(), save = CreatePopupMenu();
  for (int slot = 0; slot < kSaveSlotCount; ++slot) {
    // Slot 20 has an id of its own outside the run of the others. The "x" is a placeholder that
    // UpdateSaveMenu must replace in every item.
    AppendMenuA(load, MF_STRING, slot == 20 ? kLoadMenuAuto : kLoadMenuFirst + slot, "x");
    AppendMenuA(save, MF_STRING, slot == 20 ? kSaveMenuAuto : kSaveMenuFirst + slot, "x");
  }
  AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(load), "load");
  AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(save), "save");
  UpdateSaveMenu(menu);

  const std::string empty = "----/--/--　--:--　データ無し";
  const struct {
    int slot;
    std::string text;
    bool load_grayed;
  } rows[] = {
      {0, "2026/12/19　08:05　序章　  昼 3時", false},
      {1, empty, true},
      {5, "2026/12/19　08:05　序章　  朝 0時", false},  // what its first bytes give
      {11, "2026/12/19　08:05　第１２章  夜 8時", false},
      {19, empty, true},
      {20, "2026/12/19　08:05　第１章  朝 10時(自動)", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.slot);
    const int load_id = r.slot == 20 ? kLoadMenuAuto : kLoadMenuFirst + r.slot;
    const int save_id = r.slot == 20 ? kSaveMenuAuto : kSaveMenuFirst + r.slot;
    char text[128] = {};
    // MF_BYCOMMAND searches the submenus too, so the top menu is enough to reach the items of both
    // lists.
    GetMenuStringA(menu, load_id, text, sizeof text, MF_BYCOMMAND);
    EXPECT_EQ(text, r.text);
    GetMenuStringA(menu, save_id, text, sizeof text, MF_BYCOMMAND);
    EXPECT_EQ(text, r.text);
    EXPECT_EQ((GetMenuState(menu, load_id, MF_BYCOMMAND) & MF_GRAYED) != 0, r.load_grayed);
    // Save is grayed only for the automatic slot, which the player cannot choose; an empty slot
    // can be saved to but not loaded.
    EXPECT_EQ((GetMenuState(menu, save_id, MF_BYCOMMAND) & MF_GRAYED) != 0, r.slot == 20);
  }
  // Empty slots stay without files.
  int files_now = 0;
  for (const auto& e : fs::directory_iterator(dir_.path() / "save")) files_now += e.is_regular_file() ? 1 : 0;
  // The four files written above, for slots 0, 5, 11 and 20.
  EXPECT_EQ(files_now, 4);

  // A save keeps its slot's text up to date.
  SetState(8);
  SavePoint(0);
  answer_ = IDYES;
  ASSERT_EQ(SaveGame(kSaveMenuFirst + 5), 1);
  ASSERT_EQ(boxes_.size(), 2u) << "the broken file is overwritten only when the player agrees";
  // Only the end of the text is compared, because the date is now the time of this save.
  EXPECT_NE(SlotMenuText(5).find("第２章  昼 3時"), std::string::npos) << SlotMenuText(5);
  EXPECT_EQ(SlotMenuText(1), empty);
  // Destroys the two submenus as well, since they are attached to it.
  DestroyMenu(menu);
  if (old)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(SaveFiles, BrokenFilesAreRefusedWithNothingReset) {
  // 1040 + 690 = 1730 bytes; the cases that cut it take off a single byte at the edge in question.
  const std::string good = SaveBytes(1040, 1, 1, {}, PartyBlock(2));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than the header words", std::string(15, '\0')},
      {"cut in the variables", good.substr(0, 1039)},
      {"another header size", SaveBytes(1039, 1, 1, {})},
      {"a header size beyond its own", SaveBytes(2000, 1, 1, {})},
      {"a block longer than the file", good.substr(0, 1040 + 689)},
      {"a block size of 4 GB", SaveBytes(1040, 1, 1, {}, PartyBlock(2), 0xFFFFFFFF)},
      {"a block too small for its tables", SaveBytes(1040, 1, 1, {}, PartyBlock(2).substr(0, 600))},
      {"seven characters", SaveBytes(1040, 1, 1, {}, PartyBlock(2, 7))},
      {"records of 41 bytes", SaveBytes(1040, 1, 1, {}, PartyBlock(2, 8, 41))},
      {"a zero header with a block", SaveBytes(0, 0, 0, {}, PartyBlock(2))},
  };
  const std::vector<uint16_t> live = SetState(9);
  // Gives the snapshot real content, so that a refused load which cleared or replaced it would be
  // noticed.
  SavePoint(0);
  // A copy, to be compared with the live snapshot after each refusal.
  const SaveHeader snapshot = GetSaveSnapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write(SlotFile(7), c.bytes);
    boxes_.clear();
    EXPECT_EQ(LoadGame(kLoadMenuFirst + 7), 0);
    EXPECT_EQ(boxes_, std::vector<std::string>{"警告！: ロードに失敗しました。"});
    // None of the screens may be left or reset before the whole file has been checked.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(Vars(), live);
    EXPECT_EQ(std::memcmp(&GetSaveSnapshot(), &snapshot, sizeof snapshot), 0);
    EXPECT_EQ(Read(7), c.bytes);
    EXPECT_EQ(Flags().load, 0);
  }
  // A missing file says the same.
  boxes_.clear();
  EXPECT_EQ(LoadGame(kLoadMenuFirst + 8), 0);
  EXPECT_EQ(boxes_, std::vector<std::string>{"警告！: ロードに失敗しました。"});
  // Trying to load an empty slot must not create its file.
  EXPECT_FALSE(Exists(8));
  EXPECT_NE(Log().find("save08.dat"), std::string::npos);
  // Ids that are no Load ids do nothing.
  boxes_.clear();
  for (int id : {kSaveMenuFirst, kLoadMenuFirst + 20, 40091}) EXPECT_EQ(LoadGame(id), 0);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SaveFiles, AFailingLoadScriptIsLogged) {
  // Replaces the recorder from SetUp with a script that cannot start.
  Screens().exec_script = [](const char*, const char*) { return 0; };
  dir_.Write(SlotFile(9), SaveBytes(1040, 1, 1, {}));
  // The load still counts as done, as the file itself was good; only the log tells of the script.
  EXPECT_EQ(LoadGame(kLoadMenuFirst + 9), 1);
  EXPECT_NE(Log().find("\"Main\" could not be started at label \"Load\""), std::string::npos);
}

TEST_F(SaveFiles, AreTheMenusCalls) {
  InstallSaveFiles();
  // SetUp left the table of calls without this entry, so it can only come from InstallSaveFiles.
  EXPECT_EQ(Screens().update_save_menu, &UpdateSaveMenu);
  ASSERT_NE(Screens().save_game, nullptr);
  ASSERT_NE(Screens().load_game, nullptr);
  SetState(10);
  SavePoint(0);
  // Called through the table, to show that the entry leads to the real save and not merely that it
  // is set.
  Screens().save_game(kSaveMenuFirst + 12);
  EXPECT_TRUE(Exists(12));
}

}  // namespace
