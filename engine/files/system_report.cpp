/*
 * Gathers facts about the machine, writes them to the log and hands them back in one static
 * record; random numbers and byte-size texts live here too. LogSystemInfo clears the record, then
 * fills it step by step: processor, clock rate, system, language, memory, drives. The processor
 * step has to come before the clock rate, because the feature bits it stores decide whether the
 * rate can be measured. The Describe functions only turn numbers into text, so they can be called
 * with made-up values.
 */
#include "engine/files/system_report.h"

#include <cstdio>
#include <cstring>

#include "engine/files/log.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/time.h"
#include "platform/win/using.h"

// --- Random numbers ------------------------------------------------------------------------------

namespace {
DWORD g_seed = 0;
// Kept apart from the seed because 0 is a valid seed.
int g_seeded = 0;
}  // namespace

int GetRandom(int n) {
  if (!g_seeded) {
    g_seed = timeGetTime();
    g_seeded = 1;
  }
  // Nothing to choose from: no number is drawn, so the sequence of later draws stays the same.
  if (n <= 0) return 0;
  // The product wraps at 32 bits, which is part of the generator. Bits 16 to 30 form the draw, so
  // it lies in 0 to 32767 and a larger n never yields its upper values. Seed 1 becomes 2745024,
  // the draw is 41, and GetRandom(10) returns 1.
  g_seed = g_seed * 214013u + 2531011u;
  return static_cast<int>((g_seed >> 16) & 0x7FFF) % n;
}

// The same seed repeats the same sequence of draws. Setting it before the first draw also keeps
// GetRandom from seeding itself from the clock.
void SetRandomSeed(DWORD seed) {
  g_seed = seed;
  g_seeded = 1;
}

// The next GetRandom call takes its seed from the clock again.
void ResetRandomForTest() {
  g_seed = 0;
  g_seeded = 0;
}

// --- Byte sizes ------------------------------------------------------------------------------------

const char* FormatByteSize(DWORD low, DWORD high) {
  static const char* const kUnits[] = {"byte", "KB", "MB", "GB", "TB"};
  // One buffer for all calls: a caller that needs two texts must copy the first before asking for
  // the second.
  static char text[32];
  ULONGLONG n = (static_cast<ULONGLONG>(high) << 32) | low;
  int unit = 0;
  int fraction = 0;
  while (n >= 1024 && unit < 4) {
    // Only the remainder of the last division survives, as hundredths rounded down. 1572864 bytes
    // give 1536 with fraction 0, then 1 with 512 * 100 / 1024 = 50, hence "1.50MB".
    fraction = static_cast<int>((n % 1024) * 100 / 1024);
    n /= 1024;
    ++unit;
  }
  // Bytes and KB are shown without the fraction, so 1536 bytes read "1KB".
  if (unit < 2)
    std::snprintf(text, sizeof text, "%d%s", static_cast<int>(n), kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%d.%02d%s", static_cast<int>(n), fraction, kUnits[unit]);
  return text;
}

// --- Processor names -------------------------------------------------------------------------------

namespace {

struct Vendor {
  const char* id;
  const char* prefix;
};

constexpr Vendor kVendors[] = {
    {"GenuineIntel", "Intel "}, {"AuthenticAMD", "AMD "}, {"CyrixInstead", "Cylix "},
    {"CentaurHauls", "IDT "},   {"RiseRiseRise", "Rise "},
};
// Serves both as the number of rows in kVendors and as the index for no match, so it must equal
// UNKNOWN and grow with the table.
constexpr int kUnknownVendor = 5;
constexpr const char* kUnknownPrefix = "Unknown ";

// The values are indices into kVendors; DescribeProcessor compares them directly, so both must
// keep the same order.
enum { INTEL, AMD, CYRIX, IDT, RISE, UNKNOWN };

struct ProcessorName {
  int vendor;
  DWORD family;
  DWORD model;  // the highest model the row stands for
  const char* name;
};

// Searched in order; the second "PentiumⅢ or Xeon" row is never reached but belongs to the table.
constexpr ProcessorName kNames[] = {
    {INTEL, 4, 1, "Intel486(tm) DX"},
    {INTEL, 4, 2, "Intel486 SX"},
    {INTEL, 4, 3, "IntelDX2"},
    {INTEL, 4, 4, "Intel486SL"},
    {INTEL, 4, 5, "IntelSX2"},
    {INTEL, 4, 7, "Write-Back Enhanced IntelDX2"},
    {INTEL, 4, 8, "IntelDX4"},
    {INTEL, 5, 3, "Pentium"},
    {INTEL, 5, 4, "Pentium with MMX technology"},
    {INTEL, 6, 1, "Pentium Pro"},
    {INTEL, 6, 3, "PentiumⅡ"},
    {INTEL, 6, 5, "PentiumⅡ or Celeron or Xeon"},
    {INTEL, 6, 6, "Celeron w/128KB L2"},
    {INTEL, 6, 8, "PentiumⅢ or Xeon"},
    {INTEL, 6, 9, "PentiumⅢ Xeon"},
    {INTEL, 6, 8, "PentiumⅢ or Xeon"},
    {INTEL, 15, 0, "Pentium4"},
    {AMD, 4, 0, "Am486 or Am5x86"},
    {AMD, 5, 3, "K5"},
    {AMD, 5, 7, "K6"},
    {AMD, 5, 8, "K6-2"},
    {AMD, 5, 9, "K6-III"},
    {AMD, 6, 0, "K7 ES"},
    {AMD, 6, 2, "Athlon"},
    {AMD, 6, 3, "Dulon"},
    {AMD, 6, 4, "Athlon(Thunderbird)"},
    {CYRIX, 4, 4, "MediaGX"},
    {CYRIX, 5, 2, "6x86"},
    {CYRIX, 5, 4, "GXm"},
    {CYRIX, 6, 0, "6x86MX or MII"},
    {CYRIX, 6, 6, "Ⅲ"},
    {IDT, 5, 4, "WinChip C6"},
    {IDT, 5, 8, "WinChip 2"},
    {IDT, 5, 9, "WinChip 3"},
    {RISE, 5, 2, "mP6"},
    {RISE, 5, 9, "mP6-II"},
    {UNKNOWN, 0, 0, "Unknown"},
};
static_assert(sizeof kNames / sizeof kNames[0] == 37);

// Indexed by the two-bit processor type, so four texts cover each possible value.
constexpr const char* kTypeTexts[] = {"", " OverDrive", " Dual", " ???"};

}  // namespace

void DescribeProcessor(const char* vendor, DWORD version, const char* brand, char* out) {
  // The vendor must match an id exactly; null or another text stays unknown. out must hold 256
  // bytes.
  int vendor_index = kUnknownVendor;
  for (int i = 0; i < kUnknownVendor; ++i)
    if (vendor && std::strcmp(vendor, kVendors[i].id) == 0) {
      vendor_index = i;
      break;
    }
  const char* prefix = vendor_index == kUnknownVendor ? kUnknownPrefix : kVendors[vendor_index].prefix;
  // Version 0x673 splits into type 0, family 6, model 7. For Intel, the rows up to models 1, 3, 5
  // and 6 are passed over and the one up to 8 matches, giving "Intel PentiumⅢ or Xeon Processor".
  DWORD type = (version >> 12) & 3;
  DWORD family = (version >> 8) & 0xF;
  DWORD model = (version >> 4) & 0xF;

  for (const ProcessorName& row : kNames) {
    // The first match wins, so within a family a row for a lower model must come before those for
    // higher ones.
    if (row.vendor == vendor_index && row.family == family && model <= row.model) {
      std::snprintf(out, 256, "%s%s%s Processor", prefix, row.name, kTypeTexts[type]);
      return;
    }
  }
  // Reached when the model lies above the family's last row or the family is not listed, such as
  // Intel family 6 model 10. The processor's own brand text and the raw numbers stand in for a
  // name.
  std::snprintf(out, 256, "%s (Type:%02d Family:%d, Model:%d)", brand ? brand : "",
                static_cast<int>(type), static_cast<int>(family), static_cast<int>(model));
}

// --- Operating system --------------------------------------------------------------------------

void DescribeOperatingSystem(const OSVERSIONINFOA& v, char* out) {
  // szCSDVersion is zero-terminated by the system; bound it all the same.
  char csd[sizeof v.szCSDVersion + 1];
  std::memcpy(csd, v.szCSDVersion, sizeof v.szCSDVersion);
  csd[sizeof v.szCSDVersion] = '\0';
  int major = static_cast<int>(v.dwMajorVersion);
  int minor = static_cast<int>(v.dwMinorVersion);

  if (v.dwPlatformId == VER_PLATFORM_WIN32s) {
    std::snprintf(out, 256, "Microsoft Windows %d.%d with Win32s", major, minor);
  } else if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    // On this platform the high word repeats the version numbers; only the low word is the build.
    DWORD build = LOWORD(v.dwBuildNumber);
    // The tests depend on their order: minor 10 with build 1998 gives "98", and build 2222 fails
    // both limits and gives "98SE".
    const char* name = minor < 10 ? "95" : build < 2000 ? "98" : build >= 2380 ? "Me" : "98SE";
    std::snprintf(out, 256, "Microsoft Windows%s %d.%d.%d %s", name, major, minor,
                  static_cast<int>(build), csd);
  } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    const char* name = major < 5 ? "NT" : minor == 0 ? "2000" : minor == 1 ? "XP" : "???";
    std::snprintf(out, 256, "Microsoft Windows%s %d.%d.%d %s", name, major, minor,
                  static_cast<int>(v.dwBuildNumber), csd);
  } else {
    std::snprintf(out, 256, "Unknown OS Version %d.%d %s", major, minor, csd);
  }
}

// --- The report --------------------------------------------------------------------------------

namespace {

SystemInfo g_info;

// Bits of register EDX from CPUID leaf 1; the 3DNow! bit below belongs to EDX of leaf 0x80000001
// and must be tested against ext_features.
constexpr DWORD kFeatureFpu = 1u << 0;
constexpr DWORD kFeatureTimeStamp = 1u << 4;
constexpr DWORD kFeatureMmx = 1u << 23;
constexpr DWORD kFeatureSimd = 1u << 25;
constexpr DWORD kExtFeature3DNow = 1u << 31;

// Counter ticks to wait for: 10 ms at 10 MHz.
constexpr LONGLONG kMeasureTicks = 100000;
// A clock that does not move (a frozen test clock) would hold the wait for ever; give up after
// this many polls without progress, or this many in all, and report no frequency.
constexpr int kMaxPollsWithoutProgress = 1000000;
constexpr long kMaxPolls = 50000000;

// CPUID makes the processor finish all earlier instructions first. Without it the time stamp could
// be read out of order with the counter beside it; the register values are not used.
void Serialise() {
  DWORD regs[4];
  Cpuid(0, regs);
}

// Hundredths of a MHz, or 0 when the counters could not be read.
DWORD MeasureFrequency() {
  HANDLE thread = GetCurrentThread();
  int old_priority = GetThreadPriority(thread);
  if (old_priority == THREAD_PRIORITY_ERROR_RETURN) old_priority = THREAD_PRIORITY_NORMAL;
  // At this priority other threads seldom cut in between reading the counter and reading the time
  // stamp, which would skew the ratio.
  SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);

  LARGE_INTEGER counter_frequency{};
  QueryPerformanceFrequency(&counter_frequency);
  LARGE_INTEGER start{}, end{};
  Serialise();
  QueryPerformanceCounter(&start);
  Serialise();
  ULONGLONG cycles_start = ReadTimeStampCounter();

  bool advanced = false;
  LONGLONG best = start.QuadPart;
  int still = 0;
  for (long polls = 0; polls < kMaxPolls; ++polls) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    if (now.QuadPart - start.QuadPart >= kMeasureTicks) {
      advanced = true;
      break;
    }
    if (now.QuadPart > best) {
      best = now.QuadPart;
      still = 0;
    } else if (++still >= kMaxPollsWithoutProgress) {
      break;
    }
  }

  Serialise();
  QueryPerformanceCounter(&end);
  Serialise();
  ULONGLONG cycles_end = ReadTimeStampCounter();
  // Comes ahead of the returns below, so that no result leaves the thread at time-critical
  // priority.
  SetThreadPriority(thread, old_priority);
  if (!advanced) return 0;

  // The low halves are enough: unsigned subtraction stays right across one wrap, so 0x10 minus
  // 0xFFFFFFF0 gives 0x20.
  DWORD ticks = end.u.LowPart - start.u.LowPart;
  DWORD cycles = static_cast<DWORD>(cycles_end) - static_cast<DWORD>(cycles_start);
  DWORD frequency = counter_frequency.u.LowPart;
  if (frequency == 0) return 0;
  // ticks * 40000 passed 32 bits once the wait overshot ~107374 ticks: take it in 64 bits.
  DWORD divisor = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) * 40000 / frequency);
  if (divisor == 0) return 0;
  // The divisor is the elapsed time in units of 25 microseconds. 100000 ticks at 10 MHz give 400;
  // 5000000 cycles in that time give 20000000 / 400 = 50000, which is 500.00 MHz.
  return cycles * 4 / divisor;
}

void ReportProcessor(SystemInfo& info) {
  DWORD regs[4];
  Cpuid(0, regs);
  DWORD max_leaf = regs[0];
  // CPUID returns the vendor text in the order EBX, EDX, ECX, so regs[3] is copied before regs[2];
  // "GenuineIntel" arrives as "Genu", "ineI", "ntel".
  std::memcpy(info.vendor + 0, &regs[1], 4);
  std::memcpy(info.vendor + 4, &regs[3], 4);
  std::memcpy(info.vendor + 8, &regs[2], 4);
  info.vendor[12] = '\0';

  DWORD version = 0;
  if (max_leaf >= 1) {
    Cpuid(1, regs);
    version = regs[0];
    info.features = regs[3];
  }
  Cpuid(0x80000000u, regs);
  DWORD max_extended = regs[0];
  // Processors without extended leaves answer with something below 0x80000000 or beyond them.
  bool has_extended = max_extended >= 0x80000001u && max_extended <= 0x8000FFFFu;
  if (has_extended) {
    Cpuid(0x80000001u, regs);
    info.ext_features = regs[3];
  }
  char brand[49] = {};
  // Three leaves of 16 bytes each fill 48 bytes. Without them brand stays empty, which matters
  // only when no table row matches.
  if (has_extended && max_extended >= 0x80000004u) {
    for (DWORD i = 0; i < 3; ++i) {
      Cpuid(0x80000002u + i, regs);
      std::memcpy(brand + 16 * i, regs, 16);
    }
    brand[48] = '\0';
  }

  WriteLog("Vendor ID: %s", info.vendor);
  WriteLog("CPU Feature: %s%s%s%s%s", (info.features & kFeatureFpu) ? "FPU " : "",
           (info.features & kFeatureTimeStamp) ? "TimeStamp " : "", (info.features & kFeatureMmx) ? "MMX " : "",
           (info.features & kFeatureSimd) ? "SIMD " : "", (info.ext_features & kExtFeature3DNow) ? "3DNow! " : "");
  DescribeProcessor(info.vendor, version, brand, info.processor);
  WriteLog("CPU Detected: %s", info.processor);
}

void ReportDrives(SystemInfo& info) {
  WriteLog("Drive List:");
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!((mask >> i) & 1u)) continue;
    char letter = static_cast<char>('A' + i);
    char root[4] = {letter, ':', '\\', '\0'};
    // The slot follows the letter, not the count of drives found: C is slot 2 even if A and B are
    // absent.
    DriveInfo& drive = info.drives[i];
    drive.present = 1;
    drive.type = GetDriveTypeA(root);
    switch (drive.type) {
      case DRIVE_REMOVABLE:
        // Removable drives at A to C are reported as floppy drives, later letters as other
        // removable media.
        WriteLog("  %c: %s", letter, i < 3 ? "FDD" : "Removable");
        break;
      case DRIVE_FIXED: {
        ULARGE_INTEGER available{}, total{}, free_total{};
        if (GetDiskFreeSpaceExA(root, &available, &total, &free_total)) {
          drive.total_bytes = total.QuadPart;
          // This is the space open to the calling user, which a disk quota can make smaller than
          // the free space of the whole drive.
          drive.free_bytes = available.QuadPart;
        }
        // FormatByteSize answers in one buffer: keep the first text before asking for the second.
        char total_text[32];
        std::snprintf(total_text, sizeof total_text, "%s",
                      FormatByteSize(static_cast<DWORD>(drive.total_bytes),
                                     static_cast<DWORD>(drive.total_bytes >> 32)));
        WriteLog("  %c: HDD %s(free: %s)", letter, total_text,
                 FormatByteSize(static_cast<DWORD>(drive.free_bytes), static_cast<DWORD>(drive.free_bytes >> 32)));
        break;
      }
      case DRIVE_CDROM:
        WriteLog("  %c: CD-ROM", letter);
        break;
      case DRIVE_RAMDISK:
        WriteLog("  %c: RAM Drive", letter);
        break;
      default:
        break;  // remote drives and drives of unknown type are not listed
    }
  }
}

}  // namespace

SystemInfo* LogSystemInfo() {
  g_info = SystemInfo{};
  g_info.size = 1272;
  WriteLog("\r\n[Information]");

  // The CPUID instruction must not run on a processor that lacks it. In that case no feature bits
  // are set and the frequency is not measured either.
  if (IsCpuidSupported()) ReportProcessor(g_info);

  if (g_info.features & kFeatureTimeStamp) {
    g_info.frequency = MeasureFrequency();
    if (g_info.frequency)
      WriteLog("CPU Frequency: %d.%02dMHz", static_cast<int>(g_info.frequency / 100),
               static_cast<int>(g_info.frequency % 100));
  }

  OSVERSIONINFOA version{};
  // GetVersionExA uses this size to tell which structure it was given, so it must be set before
  // the call.
  version.dwOSVersionInfoSize = sizeof version;
  version.dwPlatformId = 0xFFFFFFFFu;  // a failed query reads as an unknown system
  GetVersionExA(&version);
  DescribeOperatingSystem(version, g_info.os);
  WriteLog("OS: %s", g_info.os);

  char language[64] = {};
  VerLanguageNameA(GetUserDefaultLangID(), language, sizeof language);
  std::memcpy(g_info.language, language, sizeof language);
  WriteLog("Language: %s", g_info.language);

  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  g_info.total_memory = memory.dwTotalPhys;
  WriteLog("Memory: %s", FormatByteSize(static_cast<DWORD>(g_info.total_memory),
                                         static_cast<DWORD>(g_info.total_memory >> 32)));

  ReportDrives(g_info);
  // The record is static: the caller must not free it, and the next call overwrites it.
  return &g_info;
}
