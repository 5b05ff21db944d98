/*
 * Checks the engine's random numbers, its size, processor and operating system texts, and the
 * system report built from them. The plain functions are compared with fixed tables or with a
 * second copy of the arithmetic. The report tests run in a fixture that redirects the log to a
 * temporary folder, call LogSystemInfo, then compare both the log lines and the returned structure
 * with values read from the machine through separate calls. Log folder, backend, locale variables
 * and the CPUID switch are process-wide state, so the fixture puts them back after a test.
 */
#include "engine/files/system_report.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "platform/backend/headless/headless.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/time.h"
#include "tests/support/temp_dir.h"

namespace {

using win::DWORD;

// The generator as the game defines it, for the expected values.
struct Lcg {
  DWORD seed;
  // The seed wraps modulo 2^32 and bits 16 to 30 become the draw. From seed 1 the new seed is
  // 2745024, which shifted right by 16 gives 41, the number the seeded test expects.
  int Next(int n) {
    seed = seed * 214013u + 2531011u;
    return static_cast<int>((seed >> 16) & 0x7FFF) % n;
  }
};

TEST(Random, NothingToChooseFromGivesZero) {
  SetRandomSeed(99);
  for (int n : {0, 1, -1, -32768}) EXPECT_EQ(GetRandom(n), 0) << n;
}

// The literal 41 anchors the sequence independently of Lcg. The other seeds cover the top bit and
// wraparound, and the counts of 32768 and 1 << 20 return the 15-bit draw unreduced.
TEST(Random, SeededDrawsFollowTheGenerator) {
  SetRandomSeed(1);
  EXPECT_EQ(GetRandom(1000), 41);
  for (DWORD seed : {1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
    SetRandomSeed(seed);
    Lcg expected{seed};
    for (int n : {100, 7, 2, 32768, 1 << 20, 6, 32767, 3}) EXPECT_EQ(GetRandom(n), expected.Next(n)) << seed << " " << n;
  }
  // Results never reach 32768, however large n is.
  SetRandomSeed(7);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(GetRandom(0x7FFFFFFF), 32768);
}

// The expected seed is read through timeGetTime before the generator is reset, so the test needs
// no knowledge of how SetClock's units map to it. It holds because the clock moves only when told
// to.
TEST(Random, FirstCallSeedsFromTheClockOnce) {
  platform::HeadlessBackend& clock = platform::InstallHeadlessBackend();
  clock.SetClock(123456789ull);
  DWORD now = win::timeGetTime();
  ResetRandomForTest();
  Lcg expected{now};
  EXPECT_EQ(GetRandom(32768), expected.Next(32768));
  // A generator that took its seed from the clock again would leave the expected sequence here.
  clock.AdvanceClock(7000000);
  EXPECT_EQ(GetRandom(32768), expected.Next(32768));
  // The expected generator is not stepped for this call, so the next comparison also proves that a
  // count of zero uses up no draw.
  EXPECT_EQ(GetRandom(0), 0);
  EXPECT_EQ(GetRandom(500), expected.Next(500));
  platform::InstallHeadlessBackend();
}

// low and high are the halves of a 64-bit byte count: {0xA0000000, 2} is 2 * 4 GB plus 2.5 GB. For
// the 1.01MB row, 1060863 bytes become 1035 whole KB, dropping 1023 bytes, then 1 MB and 11 KB;
// 11/1024 is cut to .01. Bytes and KB show no fraction, so 1536 is 1KB.
TEST(ByteSize, UnitsAndFractions) {
  struct Case {
    DWORD low;
    DWORD high;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "0byte"},
      {1023, 0, "1023byte"},
      {1024, 0, "1KB"},
      {1536, 0, "1KB"},
      {1048575, 0, "1023KB"},
      {1048576 + 524288, 0, "1.50MB"},
      {1048576 + 11 * 1024 + 1023, 0, "1.01MB"},  // the fraction is of the last step alone
      {3489660928u, 0, "3.25GB"},
      {0, 1, "4.00GB"},
      {0xA0000000u, 2, "10.50GB"},
      {0, 0x100, "1.00TB"},
      {0, 0x180, "1.50TB"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "16777215.99TB"},  // TB is the last unit
  };
  for (const Case& c : cases) EXPECT_STREQ(FormatByteSize(c.low, c.high), c.text) << c.low << " " << c.high;
  // One buffer, rewritten by each call.
  const char* first = FormatByteSize(1, 0);
  // EXPECT_EQ on char pointers compares addresses, not text. A caller that needs two sizes at once
  // must copy the first.
  EXPECT_EQ(FormatByteSize(2, 0), first);
  EXPECT_STREQ(first, "2byte");
}

// The version number splits by hex digit: 0x2670 is type 2, family 6, model 7, stepping 0, as the
// fallback text shows. GenuineIntex differs from a known vendor in its last letter alone, so the
// whole vendor string has to match.
TEST(ProcessorName, VendorTableAndNameRows) {
  struct Case {
    const char* vendor;
    DWORD version;  // type bits 12-13, family bits 8-11, model bits 4-7
    const char* text;
  };
  const Case cases[] = {
      // Model 7 falls to the first family-6 row whose model is 7 or more.
      {"GenuineIntel", 0x0670, "Intel PentiumⅢ or Xeon Processor"},
      {"GenuineIntel", 0x0673, "Intel PentiumⅢ or Xeon Processor"},  // the stepping does not count
      {"GenuineIntel", 0x0690, "Intel PentiumⅢ Xeon Processor"},
      {"GenuineIntel", 0x0650, "Intel PentiumⅡ or Celeron or Xeon Processor"},
      {"GenuineIntel", 0x1540, "Intel Pentium with MMX technology OverDrive Processor"},
      {"GenuineIntel", 0x2400, "Intel Intel486(tm) DX Dual Processor"},
      {"GenuineIntel", 0x3F00, "Intel Pentium4 ??? Processor"},
      {"AuthenticAMD", 0x0630, "AMD Dulon Processor"},
      {"CyrixInstead", 0x0660, "Cylix Ⅲ Processor"},
      {"CentaurHauls", 0x0590, "IDT WinChip 3 Processor"},
      {"RiseRiseRise", 0x0520, "Rise mP6 Processor"},
      {"SomeVendorXY", 0x0000, "Unknown Unknown Processor"},
      // Nothing in the table: the brand text with the numbers.
      {"GenuineIntel", 0x06A0, "Brand CPU (Type:00 Family:6, Model:10)"},
      {"GenuineIntel", 0x0F10, "Brand CPU (Type:00 Family:15, Model:1)"},
      {"AuthenticAMD", 0x0F40, "Brand CPU (Type:00 Family:15, Model:4)"},
      {"SomeVendorXY", 0x2670, "Brand CPU (Type:02 Family:6, Model:7)"},
      {"GenuineIntex", 0x0670, "Brand CPU (Type:00 Family:6, Model:7)"},
  };
  for (const Case& c : cases) {
    char out[256];
    // A buffer full of x makes a missing terminator or an unwritten result show up as a mismatch,
    // where a zeroed one could hide it.
    std::memset(out, 'x', sizeof out);
    DescribeProcessor(c.vendor, c.version, "Brand CPU", out);
    EXPECT_STREQ(out, c.text) << c.vendor << " " << std::hex << c.version;
  }
}

// In the Windows 95, 98 and Me rows the build's high word repeats the version and only the low
// word is printed: 0x040A07CE holds 4, 10 and 0x07CE, which is 1998. NT rows print the whole
// number. The service text follows a space even when empty, hence the trailing space, and " C"
// gives two.
TEST(OperatingSystem, TextForms) {
  struct Case {
    DWORD platform, major, minor, build;
    const char* csd;
    const char* text;
  };
  const Case cases[] = {
      {win::VER_PLATFORM_WIN32s, 3, 10, 0, "", "Microsoft Windows 3.10 with Win32s"},
      {win::VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x040003B6, " C", "Microsoft Windows95 4.0.950  C"},
      {win::VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A07CE, "", "Microsoft Windows98 4.10.1998 "},
      {win::VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, " A", "Microsoft Windows98SE 4.10.2222  A"},
      {win::VER_PLATFORM_WIN32_WINDOWS, 4, 90, 0x045A0BB8, " ", "Microsoft WindowsMe 4.90.3000  "},
      {win::VER_PLATFORM_WIN32_NT, 4, 0, 1381, "Service Pack 6", "Microsoft WindowsNT 4.0.1381 Service Pack 6"},
      {win::VER_PLATFORM_WIN32_NT, 5, 0, 2195, "", "Microsoft Windows2000 5.0.2195 "},
      {win::VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 2", "Microsoft WindowsXP 5.1.2600 Service Pack 2"},
      {win::VER_PLATFORM_WIN32_NT, 5, 2, 3790, "", "Microsoft Windows??? 5.2.3790 "},
      {win::VER_PLATFORM_WIN32_NT, 6, 0, 6000, "", "Microsoft Windows2000 6.0.6000 "},  // minor 0 decides
      {win::VER_PLATFORM_LINUX, 6, 1, 0, "Linux 6.1.0-18-amd64", "Unknown OS Version 6.1 Linux 6.1.0-18-amd64"},
  };
  for (const Case& c : cases) {
    win::OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwPlatformId = c.platform;
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwBuildNumber = c.build;
    std::strcpy(v.szCSDVersion, c.csd);
    char out[256];
    DescribeOperatingSystem(v, out);
    EXPECT_STREQ(out, c.text);
  }
}

// Sends the log to a fresh folder and reads it back as lines; sets the language for the report.
class SystemReport : public ::testing::Test {
 protected:
  // In the order POSIX looks them up for messages. LANG counts only when the two before it are
  // unset or empty, so SetUp removes all three and then sets LANG.
  static constexpr const char* kLocaleNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    std::string old = GetPath(PATH_ROOT, "");
    // The root path comes back with a trailing backslash, while SetProgramFolderForTest is given
    // folders without one, so it is cut before being kept for TearDown.
    if (!old.empty() && old.back() == '\\') old.pop_back();
    old_folder_ = old;
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kLocaleNames[i]);
      // Copied into a string because later setenv and unsetenv calls may invalidate what getenv
      // returned. An empty optional means the variable was unset, which differs from set but
      // empty.
      saved_locale_[i] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(kLocaleNames[i]);
    }
    setenv("LANG", "ja_JP.UTF-8", 1);
    platform::InstallHeadlessBackend();
    SetProgramFolderForTest(dir_.windows().c_str());
    ResetLogForTest();
  }
  // Runs after a failed or skipped test too, so a switched-off CPUID, a frozen clock or the
  // Japanese locale does not leak into later tests.
  void TearDown() override {
    win::SetCpuidSupportedForTest(cpuid_at_start_);
    platform::InstallHeadlessBackend();
    SetProgramFolderForTest(old_folder_.c_str());
    ResetLogForTest();
    for (int i = 0; i < 3; ++i) {
      if (saved_locale_[i])
        setenv(kLocaleNames[i], saved_locale_[i]->c_str(), 1);
      else
        unsetenv(kLocaleNames[i]);
    }
  }

  // Text after the last CR LF is not returned as a line; the size check reports it instead. For
  // "\r\n[Information]\r\n" the result is an empty line and the title, and start ends at 17, the
  // full length.
  std::vector<std::string> LogLines() const {
    std::string text = dir_.Read("vtrl.log");
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
      lines.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
  }

  // The lines that start with each prefix, which must come in the given order; "" where missing.
  static std::vector<std::string> InOrder(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& prefixes) {
    // Gets one entry per prefix, found or not, so callers can index the result by prefix position
    // without a bounds check.
    std::vector<std::string> found;
    size_t at = 0;
    for (const std::string& prefix : prefixes) {
      size_t i = at;
      while (i < lines.size() && lines[i].compare(0, prefix.size(), prefix) != 0) ++i;
      if (i == lines.size()) {
        ADD_FAILURE() << "no line \"" << prefix << "\" after line " << at;
        // The search position stays where it was, so one missing line is reported once and the
        // prefixes after it can still be found.
        found.push_back("");
        continue;
      }
      found.push_back(lines[i]);
      // Moving past the match keeps one line from serving two prefixes and enforces the order.
      at = i + 1;
    }
    return found;
  }

  static bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  // Returns a string, not the pointer, because FormatByteSize reuses its buffer and one
  // expectation may need several sizes.
  static std::string SizeText(unsigned long long bytes) {
    return FormatByteSize(static_cast<DWORD>(bytes), static_cast<DWORD>(bytes >> 32));
  }

  // Only the first two numbers of the kernel release are parsed: "6.1.0-18-amd64" gives 6 and 1,
  // and the full release follows after "Linux".
  static std::string ExpectedOs() {
    struct utsname names {};
    uname(&names);
    unsigned major = 0, minor = 0;
    std::sscanf(names.release, "%u.%u", &major, &minor);
    return "OS: Unknown OS Version " + std::to_string(major) + "." + std::to_string(minor) + " Linux " +
           names.release;
  }

  // The lines from the operating system on, which the report writes with or without CPUID.
  void ExpectSystemLines(const std::vector<std::string>& lines, const SystemInfo& info) {
    win::MEMORYSTATUS memory{};
    win::GlobalMemoryStatus(&memory);
    struct statvfs fs {};
    ASSERT_EQ(statvfs("/", &fs), 0);
    // f_blocks counts units of f_frsize, not f_bsize. The cast comes first so the product is
    // computed in 64 bits.
    unsigned long long disk = static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize;

    std::vector<std::string> got =
        InOrder(lines, {"[Information]", "OS: ", "Language: ", "Memory: ", "Drive List:", "  Z: "});
    EXPECT_EQ(got[1], ExpectedOs());
    EXPECT_EQ(got[2], "Language: Japanese");
    EXPECT_EQ(got[3], "Memory: " + SizeText(memory.dwTotalPhys));
    // Free space moves while other programs write; its form is checked, the total exactly.
    std::string drive_head = "  Z: HDD " + SizeText(disk) + "(free: ";
    EXPECT_EQ(got[5].compare(0, drive_head.size(), drive_head), 0) << got[5];
    EXPECT_EQ(got[5].back(), ')');
    EXPECT_NE(got[5].find("B)"), std::string::npos) << got[5];

    // Pins the structure's size, so adding, removing or widening a field shows up here.
    EXPECT_EQ(info.size, 1272u);
    // substr(4) drops the "OS: " label, which is in the log line but not in the structure.
    EXPECT_EQ(std::string(info.os), ExpectedOs().substr(4));
    EXPECT_STREQ(info.language, "Japanese");
    EXPECT_EQ(info.total_memory, memory.dwTotalPhys);
    // Drives are indexed by letter from A as 0, so 25 is Z, the drive that stands for the root
    // file system.
    EXPECT_EQ(info.drives[25].present, 1);
    EXPECT_EQ(info.drives[25].type, win::DRIVE_FIXED);
    EXPECT_EQ(info.drives[25].total_bytes, disk);
    EXPECT_LE(info.drives[25].free_bytes, disk);
  }

  testing_support::TempDir dir_;
  std::string old_folder_;
  std::optional<std::string> saved_locale_[3];
  // Initialized when the fixture is constructed, before SetUp and the test body, so it holds the
  // value from before a test overrides it.
  bool cpuid_at_start_ = win::IsCpuidSupported();
};

TEST_F(SystemReport, ReportsThisMachineInOrder) {
  if (!win::IsCpuidSupported()) GTEST_SKIP() << "no CPUID here";
  DWORD regs[4];
  win::Cpuid(0, regs);
  char vendor[13] = {};
  // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, which are regs 1, 3
  // and 2. The thirteenth byte stays zero as the terminator.
  std::memcpy(vendor + 0, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  win::Cpuid(1, regs);
  DWORD features = regs[3];
  win::Cpuid(0x80000000u, regs);
  DWORD ext = 0;
  // Leaf 0x80000000 reports the highest extended leaf. A processor without extended leaves may
  // answer with unrelated data, so a value outside this range leaves ext at 0.
  if (regs[0] >= 0x80000001u && regs[0] <= 0x8000FFFFu) {
    win::Cpuid(0x80000001u, regs);
    ext = regs[3];
  }
  std::string feature_line = "CPU Feature: ";
  if (features & 1u) feature_line += "FPU ";
  if (features & (1u << 4)) feature_line += "TimeStamp ";
  if (features & (1u << 23)) feature_line += "MMX ";
  if (features & (1u << 25)) feature_line += "SIMD ";
  if (ext & (1u << 31)) feature_line += "3DNow! ";
  bool has_tsc = features & (1u << 4);

  SystemInfo* info = LogSystemInfo();
  ASSERT_NE(info, nullptr);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "");  // the section title starts with an empty line
  EXPECT_EQ(lines[1], "[Information]");

  std::vector<std::string> prefixes = {"[Information]", "Vendor ID: ", "CPU Feature: ", "CPU Detected: "};
  // The frequency line is expected only with a time stamp counter; without one, requiring it would
  // fail on a correct report.
  if (has_tsc) prefixes.push_back("CPU Frequency: ");
  prefixes.push_back("OS: ");
  std::vector<std::string> got = InOrder(lines, prefixes);
  EXPECT_EQ(got[1], std::string("Vendor ID: ") + vendor);
  EXPECT_EQ(got[2], feature_line);
  EXPECT_EQ(got[2].compare(0, 17, "CPU Feature: FPU "), 0);
  EXPECT_EQ(got[3], std::string("CPU Detected: ") + info->processor);
  EXPECT_GT(std::strlen(info->processor), 0u);
  EXPECT_STREQ(info->vendor, vendor);
  EXPECT_EQ(info->features, features);
  EXPECT_EQ(info->ext_features, ext);
  if (has_tsc) {
    // Between 100 MHz and 20 GHz, in hundredths of a MHz.
    EXPECT_GT(info->frequency, 10000u);
    EXPECT_LT(info->frequency, 2000000u);
    char expected[64];
    // The frequency is an integer in hundredths of a MHz. 266605 prints as 2666.05MHz, and %02u
    // keeps the zero in the fraction.
    std::snprintf(expected, sizeof expected, "CPU Frequency: %u.%02uMHz", info->frequency / 100, info->frequency % 100);
    EXPECT_EQ(got[4], expected);
  }
  ExpectSystemLines(lines, *info);
}

// The structure must be empty as well as the log silent, and the system lines must still appear in
// full.
TEST_F(SystemReport, WithoutCpuidTheProcessorLinesAreSkipped) {
  win::SetCpuidSupportedForTest(false);
  SystemInfo* info = LogSystemInfo();
  std::vector<std::string> lines = LogLines();
  for (const char* prefix : {"Vendor ID: ", "CPU Feature: ", "CPU Detected: ", "CPU Frequency: "})
    EXPECT_FALSE(HasLine(lines, prefix)) << prefix;
  EXPECT_STREQ(info->vendor, "");
  EXPECT_STREQ(info->processor, "");
  EXPECT_EQ(info->features, 0u);
  EXPECT_EQ(info->frequency, 0u);
  ExpectSystemLines(lines, *info);
}

TEST_F(SystemReport, FrozenClockGivesNoFrequencyAndNoHang) {
  if (!win::IsCpuidSupported()) GTEST_SKIP() << "no CPUID here";
  // Replaces the backend from SetUp with one whose clock stands still, so a measurement that waits
  // for time to pass has to give up by itself.
  platform::InstallHeadlessBackend().FreezeClock();
  SystemInfo* info = LogSystemInfo();
  std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(HasLine(lines, "CPU Detected: "));
  EXPECT_FALSE(HasLine(lines, "CPU Frequency: "));
  EXPECT_EQ(info->frequency, 0u);
  ExpectSystemLines(lines, *info);
  // The thread's priority is given back.
  EXPECT_EQ(win::GetThreadPriority(win::GetCurrentThread()), win::THREAD_PRIORITY_NORMAL);
}

TEST_F(SystemReport, ARepeatedReportStartsAfresh) {
  win::SetCpuidSupportedForTest(false);
  SystemInfo* first = LogSystemInfo();
  // Leaves marks in the returned structure that a second report must wipe. With CPUID off no
  // frequency is measured, so the zero expected later can only come from clearing.
  first->frequency = 1234;
  first->drives[0].present = 7;
  SystemInfo* second = LogSystemInfo();
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->frequency, 0u);
  // Bit 0 of the drive mask is A. Either outcome differs from the 7 written above.
  EXPECT_EQ(second->drives[0].present, (win::GetLogicalDrives() & 1u) ? 1 : 0);
}

}  // namespace
