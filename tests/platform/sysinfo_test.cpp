/*
 * Checks Win32-style calls that describe the machine and its threads, mostly against what Linux
 * itself reports through /proc, sysinfo, uname, statvfs and getpriority, so many expected figures
 * are read at run time. Where one machine can't supply every case, the tests plant their own
 * input: locale variables, drive mappings and a folder used as the sysfs root. These settings,
 * like the CPUID switch and the thread priority, last beyond the call that makes them, so a test
 * that changes one sets it back when it is done.
 */
#include "platform/kernel/sysinfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/kernel/paths.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace win;

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif

TEST(SysInfoProcessor, CpuidAnswersForThisMachineAndCanBeSwitchedOff) {
  EXPECT_EQ(IsCpuidSupported(), kX86);
  // The override is undone before the possible skip below, so leaving early does not keep CPUID
  // switched off for later code.
  SetCpuidSupportedForTest(false);
  EXPECT_FALSE(IsCpuidSupported());
  SetCpuidSupportedForTest(kX86);
  if (!kX86) GTEST_SKIP() << "no CPUID here";

  DWORD regs[4] = {};
  Cpuid(0, regs);
  // Leaf 0 returns the highest basic leaf in EAX; it has to be at least 1 for the Cpuid(1) call
  // further down.
  EXPECT_GE(regs[0], 1u);
  char vendor[13] = {};
  // The registers lie in the array as EAX, EBX, ECX, EDX, but the vendor text runs EBX, EDX, ECX,
  // hence the indices 1, 3, 2. The thirteenth byte of vendor stays zero and ends the string.
  std::memcpy(vendor + 0, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  // /proc/cpuinfo names the same vendor.
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  ASSERT_NE(f, nullptr);
  char line[512];
  std::string listed;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "vendor_id", 9) == 0) {
      // The value starts after the colon and one space; strcspn stops before the newline that
      // fgets keeps.
      const char* colon = std::strchr(line, ':');
      listed = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
      break;
    }
  std::fclose(f);
  EXPECT_EQ(listed, vendor);

  // Leaf 1 of a processor that runs this program has the FPU bit.
  Cpuid(1, regs);
  EXPECT_TRUE(regs[3] & 1u);
  ULONGLONG a = ReadTimeStampCounter();
  ULONGLONG b = ReadTimeStampCounter();
  EXPECT_GT(a, 0u);
  // Equal readings are allowed, only a step backwards fails.
  EXPECT_GE(b, a);
}

TEST(SysInfoMemory, GlobalMemoryStatusGivesThisMachinesFigures) {
  MEMORYSTATUS m;
  // Filled with a pattern so that a field the call leaves unwritten doesn't pass for a plausible
  // zero. dwLength is not set beforehand either: the call has to fill it in.
  std::memset(&m, 0xCD, sizeof m);
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwLength, sizeof(MEMORYSTATUS));
  struct sysinfo si {};
  ASSERT_EQ(sysinfo(&si), 0);
  // sysinfo counts memory in units of mem_unit bytes, so the product is needed to get bytes. The
  // cast comes first to make the multiplication 64 bits wide.
  ULONGLONG total = static_cast<ULONGLONG>(si.totalram) * si.mem_unit;
  // /proc/meminfo's MemTotal is in whole kilobytes.
  EXPECT_LE(m.dwTotalPhys > total ? m.dwTotalPhys - total : total - m.dwTotalPhys, 1024u);
  EXPECT_GT(m.dwAvailPhys, 0u);
  EXPECT_LE(m.dwAvailPhys, m.dwTotalPhys);
  EXPECT_LE(m.dwMemoryLoad, 100u);
  EXPECT_EQ(m.dwTotalPageFile, static_cast<ULONGLONG>(si.totalswap) * si.mem_unit);
  // A machine without swap has 0 for both, so this can't ask for more than zero.
  EXPECT_LE(m.dwAvailPageFile, m.dwTotalPageFile);
  EXPECT_GT(m.dwTotalVirtual, m.dwTotalPhys / 1024);
  EXPECT_GT(m.dwAvailVirtual, 0u);
  // Strictly less, because the running test already occupies part of its address space.
  EXPECT_LT(m.dwAvailVirtual, m.dwTotalVirtual);
}

TEST(SysInfoVersion, KernelReleaseGivesTheNumbersAndText) {
  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  unsigned major = 0, minor = 0, build = 0;
  // Reading stops at the first text that doesn't fit: a release of "6.8.0-45-generic" gives 6, 8
  // and 0. Numbers not reached keep their 0.
  std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);

  OSVERSIONINFOA v;
  std::memset(&v, 0xCD, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_LINUX);
  EXPECT_NE(v.dwPlatformId, VER_PLATFORM_WIN32s);
  EXPECT_NE(v.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_NE(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(v.dwMajorVersion, major);
  EXPECT_EQ(v.dwMinorVersion, minor);
  EXPECT_EQ(v.dwBuildNumber, build);
  // The terminator is looked for inside the array first; without one, building the std::string
  // below would read past its end.
  ASSERT_NE(std::memchr(v.szCSDVersion, '\0', sizeof v.szCSDVersion), nullptr);
  // The text is cut to 127 characters, which leaves room for the terminator in the 128-character
  // field.
  EXPECT_EQ(std::string(v.szCSDVersion), ("Linux " + std::string(names.release)).substr(0, 127));
}

TEST(SysInfoVersion, TooSmallRecordIsRefused) {
  OSVERSIONINFOA v{};
  // One byte short is enough to be refused. The record starts zeroed, so the version still being 0
  // afterwards shows that nothing was filled in.
  v.dwOSVersionInfoSize = sizeof v - 1;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&v));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(v.dwMajorVersion, 0u);
}

// Sets the three locale variables for one test and puts them back afterwards.
class LocaleEnvironment : public ::testing::Test {
 protected:
  // The order matters: it is the order of precedence the cases expect, and it pairs each name with
  // its slot in saved_ and its argument of Set.
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      // An unset variable and one set to "" are kept apart, so that TearDown can bring back either
      // state exactly.
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(kNames[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i])
        setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  // A null argument unsets the variable, while "" sets it to an empty value; the cases need both,
  // since either must let the next variable decide.
  static void Set(const char* all, const char* messages, const char* lang) {
    const char* values[3] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        setenv(kNames[i], values[i], 1);
      else
        unsetenv(kNames[i]);
    }
  }
  std::optional<std::string> saved_[3];
};

TEST_F(LocaleEnvironment, LanguageComesFromTheFirstNonEmptySetting) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    LANGID id;
  };
  // An id has the language in its low ten bits and the country variant above them: en_GB is 2 <<
  // 10 | 0x09 = 0x0809, and en_IN, with no variant, is just 0x0009. Encoding and modifier suffixes
  // such as ".UTF-8" and "@euro" don't count. In the row with an empty LC_ALL, LC_MESSAGES decides
  // and gives French.
  const Case cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", 0x0411},
      {nullptr, nullptr, "en_US", 0x0409},
      {nullptr, nullptr, "en_GB.UTF-8", 0x0809},
      {nullptr, nullptr, "de_DE@euro", 0x0407},
      {nullptr, nullptr, "fr_FR.ISO-8859-1", 0x040C},
      {nullptr, nullptr, "pt_BR.UTF-8", 0x0416},
      {nullptr, nullptr, "zh_TW.UTF-8", 0x0404},
      {nullptr, nullptr, "en_IN.UTF-8", 0x0009},  // a known language in a country not listed
      {nullptr, nullptr, "C", 0x0000},
      {nullptr, nullptr, "C.UTF-8", 0x0000},
      {nullptr, nullptr, "POSIX", 0x0000},
      {nullptr, nullptr, "xx_YY.UTF-8", 0x0000},
      {nullptr, nullptr, nullptr, 0x0000},
      {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", 0x0407},
      {"", "fr_FR.UTF-8", "ja_JP.UTF-8", 0x040C},
      {nullptr, "", "ja_JP.UTF-8", 0x0411},
  };
  for (const Case& c : cases) {
    Set(c.all, c.messages, c.lang);
    EXPECT_EQ(GetUserDefaultLangID(), c.id)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(SysInfoLanguage, NamesAreWindowsEnglishNames) {
  struct Case {
    DWORD id;
    const char* name;
  };
  const Case cases[] = {
      {0x0411, "Japanese"},         {0x0409, "English (United States)"},
      {0x0809, "English (United Kingdom)"}, {0x0407, "German (Germany)"},
      {0x040C, "French (France)"},  {0x0000, "Language Neutral"},
  };
  for (const Case& c : cases) {
    char buf[64];
    // No zero byte is in the buffer beforehand, so the string can only end where the call puts a
    // terminator.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(VerLanguageNameA(c.id, buf, sizeof buf), std::strlen(c.name));
    EXPECT_STREQ(buf, c.name);
  }
}

TEST(SysInfoLanguage, NameIsCutToTheBuffer) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // The size includes the terminator: 6 bytes hold five letters of "English (United States)" and
  // the zero, and the result counts the letters only.
  EXPECT_EQ(VerLanguageNameA(0x0409, buf, 6), 5u);
  EXPECT_STREQ(buf, "Engli");
  // The first byte past the given size is untouched, although the array itself goes on to 8.
  EXPECT_EQ(buf[6], 'x');
  EXPECT_EQ(VerLanguageNameA(0x0409, buf, 1), 0u);
  EXPECT_STREQ(buf, "");
}

TEST(SysInfoDrives, DriveTypesFollowTheMappings) {
  testing_support::TempDir dir;
  // An empty folder takes the mapping away, so Q starts out unmapped whatever was set before.
  paths::MapDrive('Q', "");
  DWORD mask = GetLogicalDrives();
  // Bit 0 stands for A, so Z is bit 25 and Q is bit 16.
  EXPECT_TRUE(mask & (1u << ('Z' - 'A')));
  EXPECT_FALSE(mask & (1u << ('Q' - 'A')));
  EXPECT_EQ(GetDriveTypeA("Z:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Z:"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("z:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  // A malformed root is told apart from an unmapped drive: these give DRIVE_UNKNOWN, while a
  // well-formed "Q:\" without a mapping gives DRIVE_NO_ROOT_DIR. Only the root itself counts, so a
  // path below it is malformed too.
  for (const char* bad : {"", "Z", "ZZ:\\", "1:\\", ":\\", "Z:\\x"}) EXPECT_EQ(GetDriveTypeA(bad), DRIVE_UNKNOWN) << bad;

  paths::MapDrive('Q', dir.str());
  EXPECT_TRUE(GetLogicalDrives() & (1u << ('Q' - 'A')));
  EXPECT_EQ(GetDriveTypeA("q:"), DRIVE_FIXED);
  paths::MapDrive('Q', "");
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
}

// A drive on a disk that sysfs calls removable, whether the folder is on the disk itself or on
// one of its partitions (whose folder lies inside the disk's).
TEST(SysInfoDrives, RemovableDisksAsSysfsTellsThem) {
  testing_support::TempDir dir;
  struct stat st {};
  ASSERT_EQ(stat(dir.str().c_str(), &st), 0);
  // sysfs names block devices by "major:minor" under dev/block; using the numbers of the folder's
  // real device makes the planted entries below apply to drive R.
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  paths::MapDrive('R', dir.str());
  struct Case {
    const char* name;
    std::string disk_flag, partition_flag;  // empty: no such file
    UINT want;
  } cases[] = {
      {"removable disk", "1", "", DRIVE_REMOVABLE},
      {"fixed disk", "0", "", DRIVE_FIXED},
      {"partition of a removable disk", "", "1", DRIVE_REMOVABLE},
      {"partition of a fixed disk", "", "0", DRIVE_FIXED},
      {"no entry", "", "", DRIVE_FIXED},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tree, otherwise the files of one would still answer in the next.
    testing_support::TempDir sys;
    // The device's folder, with "removable" in it for a disk, in the folder above for a partition.
    if (!c.disk_flag.empty()) sys.Write("dev/block/" + device + "/removable", c.disk_flag + "\n");
    if (!c.partition_flag.empty()) {
      sys.Write("dev/block/" + device + "/partition", "1\n");
      // The planted device folder is a plain directory, not a link into a disk's folder, so the
      // folder above it is dev/block itself and the disk's flag belongs there.
      sys.Write("dev/block/removable", c.partition_flag + "\n");
    }
    SetSysfsRootForTest(sys.str().c_str());
    EXPECT_EQ(GetDriveTypeA("R:\\"), c.want) << c.name;
  }
  // The last planted tree went out of scope with the loop, so the root must not keep pointing at
  // it.
  SetSysfsRootForTest(nullptr);
  paths::MapDrive('R', "");
}

TEST(SysInfoDrives, FreeSpaceComesFromTheDrivesFolder) {
  testing_support::TempDir dir;
  struct statvfs fs {};
  ASSERT_EQ(statvfs("/", &fs), 0);
  ULARGE_INTEGER avail{}, total{}, free_total{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("Z:\\", &avail, &total, &free_total));
  // f_blocks is counted in units of f_frsize, not f_bsize. Only totals are compared exactly, since
  // free space can change between the two calls.
  EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(fs.f_blocks) * fs.f_frsize);
  // Space reserved for privileged users is free but not available to the caller, so the two
  // figures may differ.
  EXPECT_LE(avail.QuadPart, free_total.QuadPart);
  EXPECT_LE(free_total.QuadPart, total.QuadPart);

  // A longer path is resolved to its folder: the temporary folder's file system.
  ASSERT_EQ(statvfs(dir.str().c_str(), &fs), 0);
  std::string windows = dir.windows() + "\\";
  ULARGE_INTEGER total_only{};
  // Outputs the caller doesn't want may be null.
  ASSERT_TRUE(GetDiskFreeSpaceExA(windows.c_str(), nullptr, &total_only, nullptr));
  EXPECT_EQ(total_only.QuadPart, static_cast<ULONGLONG>(fs.f_blocks) * fs.f_frsize);

  paths::MapDrive('Q', "");
  SetLastError(0);
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &avail, &total, &free_total));
  EXPECT_NE(GetLastError(), 0u);
  std::string missing = dir.windows() + "\\no-such-folder";
  EXPECT_FALSE(GetDiskFreeSpaceExA(missing.c_str(), &avail, &total, &free_total));
}

TEST(SysInfoThreads, CurrentThreadIsThisThread) {
  EXPECT_EQ(GetCurrentThread(), GetCurrentThread());
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
  DWORD other = 0;
  // The join comes before other is read, and this thread is still running, so the kernel can't
  // have given both the same id.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, GetCurrentThreadId());
}

TEST(SysInfoThreads, PriorityIsKeptPerThreadAndNiceComesBack) {
  // A nice value of -1 is a valid answer as well as the error result, so errno has to be cleared
  // first and checked afterwards.
  errno = 0;
  int nice_before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  ASSERT_EQ(errno, 0);
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  for (int p : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_IDLE,
                THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_ABOVE_NORMAL}) {
    ASSERT_TRUE(SetThreadPriority(self, p)) << p;
    EXPECT_EQ(GetThreadPriority(self), p);
  }
  // The loop went through low priorities as well. Without privilege a raised nice value generally
  // can't be lowered again, so the checks here and at the end also catch a low priority that left
  // it raised.
  ASSERT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL));
  errno = 0;
  int nice_raised = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  // Only a privileged user may lower the nice value; for others the call succeeds all the same.
  if (geteuid() == 0)
    EXPECT_LT(nice_raised, nice_before);
  else
    EXPECT_LE(nice_raised, nice_before);
  int other = 0;
  // This thread is at TIME_CRITICAL now; the new one still reads NORMAL, so the priority is
  // neither shared nor inherited.
  std::thread([&] { other = GetThreadPriority(GetCurrentThread()); }).join();
  EXPECT_EQ(other, THREAD_PRIORITY_NORMAL);

  // The accepted levels are -2 to 2 and the extremes -15 and 15. These values lie just outside
  // them, and the last is what GetThreadPriority returns on failure.
  for (int bad : {3, -3, 14, 16, -16, THREAD_PRIORITY_ERROR_RETURN}) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(self, bad)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The refused calls left the earlier priority in place.
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_TIME_CRITICAL);

  ASSERT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  errno = 0;
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), nice_before);
}

}  // namespace
