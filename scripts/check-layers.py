#!/usr/bin/env python3
"""Checks that every #include keeps to the layers of the tree. Prints one line per forbidden
include (file:line: what is wrong) and exits with 1 when there is any, else 0.

    python3 scripts/check-layers.py [root]

The layers, from the bottom:
- platform/   our stand-in for Windows. It may include anything of its own and any system or
              backend library header, but nothing of the layers above it.
- engine/     the engine services. Its own headers, the platform's public headers (the list
              below) and the C and C++ standard headers.
- game/, battle/, effects/
              the game program above the engine. The game calls the battle system, the battle
              system calls the effects, and both call back down the chain (the battle has the
              scenario player run script labels, the effects call the battle system back at
              each hit, the effect toolkit's stage switch acts on a battle object), so the three
              form one layer: each may include the others, the engine, the platform's public
              headers and the standard headers.
- updater/    the update program, which shares no code with the game: its own headers, the
              platform's public headers and the standard headers.
tests/, tools/, bench/ and fuzz/ are not checked: tests look behind the platform on purpose.

"The standard headers" are those of the C++ standard library (with the C headers it carries)
and the compiler's processor intrinsics; POSIX and Linux headers (<unistd.h>, <strings.h>,
<sys/...>, ...) and the libraries the platform stands on (SDL, FreeType, fontconfig, mpg123,
libav) are the platform's business only. A quoted include must name a file of the tree (from
the root, or beside the including file).
"""

import os
import re
import sys

# The platform's public headers: the Windows-shaped interfaces and the plain utilities the
# engine's readers share (the bounded byte reader and the bitmap header parser). Everything else under platform/ (internal.h, objects.h,
# surface_access.h, mixer.h, raster*.h, pixels/, present.h, kernel/paths.h, backend/, ...) is
# the platform's own.
PLATFORM_PUBLIC = {
    "platform/win/com.h",
    "platform/win/dxerrors.h",
    "platform/win/errors.h",
    "platform/win/mmsystem.h",
    "platform/win/types.h",
    "platform/win/using.h",
    "platform/win/winmain.h",
    "platform/kernel/files.h",
    "platform/kernel/format.h",
    "platform/kernel/heap.h",
    "platform/kernel/profile.h",
    "platform/kernel/sysinfo.h",
    "platform/kernel/threads.h",
    "platform/kernel/time.h",
    "platform/codepage/codepage.h",
    "platform/registry/registry.h",
    "platform/lz/lz.h",
    "platform/user/user.h",
    "platform/user/dialog.h",
    "platform/user/controls.h",
    "platform/user/menu.h",
    "platform/user/shell.h",
    "platform/user/resource.h",
    "platform/gdi/gdi.h",
    "platform/ddraw/ddraw.h",
    "platform/d3d/d3d.h",
    "platform/dsound/dsound.h",
    "platform/acm/acm.h",
    "platform/vfw/vfw.h",
    "platform/mci/mci.h",
    "platform/bytes/byte_reader.h",
    "platform/bytes/bitmap_file.h",
}

# Which top-level folders of the tree a folder may include from (besides the platform's public
# headers, which every checked folder but platform/ itself may include).
UPPER = {"engine", "game", "battle", "effects"}
MAY_INCLUDE = {
    "platform": {"platform"},
    "engine": {"engine"},
    "game": UPPER,
    "battle": UPPER,
    "effects": UPPER,
    "updater": {"updater"},
}
TREE_FOLDERS = set(MAY_INCLUDE) | {"tests", "tools", "bench", "fuzz", "resources", "sample"}

# The C++ standard library's headers, the C headers it carries, and the compiler's intrinsics.
STANDARD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread
tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
""".split())
INTRINSICS = re.compile(r"^([a-z0-9]*intrin|cpuid)\.h$")

SOURCE = re.compile(r"\.(h|hh|hpp|hxx|c|cc|cpp|cxx|inc|inl)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*(.*?)\s*(?://.*|/\*.*)?$')


def top_folder(path):
    return path.split("/", 1)[0]


def resolve(root, including, name):
    """The root-relative path of a quoted include, or None when it names no file of the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    for candidate in (beside, os.path.normpath(name)):
        if candidate.startswith("..") or os.path.isabs(candidate):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def check_include(root, path, layer, text):
    """What is wrong with one include of a file of the layer, or None."""
    if text.startswith("<") and text.endswith(">"):
        name = text[1:-1].strip()
        if layer == "platform" or name in STANDARD or INTRINSICS.match(name):
            return None
        return f"<{name}> is not a standard header; only the platform may include it"
    if not (text.startswith('"') and text.endswith('"')):
        # A header named by a macro (FreeType's FT_FREETYPE_H): only the platform needs those.
        return None if layer == "platform" else f"include {text} cannot be checked; name the header directly"
    name = text[1:-1]
    target = resolve(root, path, name)
    if target is None:
        if layer == "platform":
            return None if top_folder(os.path.normpath(name)) not in TREE_FOLDERS else f'"{name}" is not a file of the tree'
        return f'"{name}" is not a file of the tree'
    target_layer = top_folder(target)
    if target_layer in MAY_INCLUDE[layer]:
        return None
    if target_layer == "platform":
        if target in PLATFORM_PUBLIC:
            return None
        return f'"{target}" is not a public header of the platform'
    return f'{layer}/ may not include "{target}" ({target_layer}/ is not below it)'


def check_file(root, path):
    layer = top_folder(path)
    problems = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            problem = check_include(root, path, layer, match.group(1))
            if problem:
                problems.append(f"{path}:{number}: {problem}")
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    for layer in sorted(MAY_INCLUDE):
        for folder, dirs, files in os.walk(os.path.join(root, layer)):
            dirs.sort()
            for file in sorted(files):
                if SOURCE.search(file):
                    path = os.path.relpath(os.path.join(folder, file), root).replace(os.sep, "/")
                    problems.extend(check_file(root, path))
    for problem in problems:
        print(problem, flush=True)
    if problems:
        print(f"check-layers: {len(problems)} forbidden include(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
