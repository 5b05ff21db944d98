// What every benchmark prints in its context, so that a figure says how it was made: the build
// type and its flags, whether sanitizers and assertions are in, the processors the run may use,
// and the path the rasteriser's fused spans take.
//
// VTRL_BENCH_SPANS=sse2-8 or =generic makes the rasteriser take the eight-pixel spans or only
// its plain stages, to compare the paths on one processor.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/d3d/d3d.h"

#ifndef VTRL_BUILD_TYPE
#define VTRL_BUILD_TYPE "unknown"
#endif
#ifndef VTRL_BUILD_FLAGS
#define VTRL_BUILD_FLAGS ""
#endif
#ifndef VTRL_SANITIZED
#define VTRL_SANITIZED 0
#endif

namespace bench_support {

// "3 (cpus 4-6)" style: how many processors the affinity mask allows, and which.
inline std::string AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
  std::string list;
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    char range[32];
    if (last > cpu)
      std::snprintf(range, sizeof range, "%s%d-%d", list.empty() ? "" : ",", cpu, last);
    else
      std::snprintf(range, sizeof range, "%s%d", list.empty() ? "" : ",", cpu);
    list += range;
    count += last - cpu + 1;
    cpu = last;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%d (cpu ", count);
  return text + list + ")";
}

inline bool DescribeBuild() {
  if (const char* spans = std::getenv("VTRL_BENCH_SPANS")) {
    win::d3d::TestSettings settings = win::d3d::GetTestSettings();
    settings.narrow_fused_spans = std::strcmp(spans, "sse2-8") == 0;
    settings.generic_pixel_stages = std::strcmp(spans, "generic") == 0;
    win::d3d::SetTestSettings(settings);
  }
  benchmark::AddCustomContext("vtrl build", VTRL_BUILD_TYPE " (" VTRL_BUILD_FLAGS ")");
#ifdef NDEBUG
  benchmark::AddCustomContext("vtrl assertions", "off (NDEBUG)");
#else
  benchmark::AddCustomContext("vtrl assertions", "ON");
#endif
  benchmark::AddCustomContext("vtrl spans", win::d3d::FusedSpanPath());
  benchmark::AddCustomContext("vtrl cpus allowed", AllowedCpus());
  if (VTRL_SANITIZED) {
    benchmark::AddCustomContext("vtrl sanitizers", "ON (address, undefined): these times are not the program's");
    std::fprintf(stderr,
                 "*** This benchmark is built with AddressSanitizer and UndefinedBehaviorSanitizer: its times are\n"
                 "*** not the program's. Build Release without VTRL_SANITIZE to measure (see the README).\n");
  } else {
    benchmark::AddCustomContext("vtrl sanitizers", "off");
  }
  return true;
}

// Runs before main, so that the settings apply to every device the benchmarks make.
inline const bool kBuildDescribed = DescribeBuild();

}  // namespace bench_support
