#!/usr/bin/env python3
"""The include check of the layers (scripts/check-layers.py): a small tree that keeps to the
layers passes, each kind of forbidden include planted in it fails with its file and line, and
the real tree passes."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "check-layers.py")

# A tree that keeps to the layers: every include here is allowed.
CLEAN = {
    "platform/win/types.h": "#pragma once\n#include <cstdint>\n",
    "platform/bytes/byte_reader.h": '#include "platform/win/types.h"\n',
    "platform/pixels/pixels.h": "#include <vector>\n",
    "platform/d3d/internal.h": '#include "platform/pixels/pixels.h"\n',
    "platform/backend/select.h": "#include <string>\n",
    "platform/backend/sdl/sdl.cpp": '#include <SDL2/SDL.h>\n#include <unistd.h>\n#include "platform/backend/select.h"\n',
    "platform/gdi/text.cpp": "#include <ft2build.h>\n#include FT_FREETYPE_H\n",
    "engine/graphics/surface.h": '#include <emmintrin.h>\n#include <vector>\n#include "platform/win/types.h"\n',
    "engine/graphics/surface.cpp": '#include "surface.h"\n#include "engine/graphics/surface.h"  // again\n'
                                   '#include "platform/bytes/byte_reader.h"\n',
    "game/shell/main.cpp": '#include "engine/graphics/surface.h"\n#include "battle/battle.h"\n',
    "battle/battle.h": '#include "effects/toolkit/fx.h"\n#include "game/shell/main.cpp"\n',
    "effects/toolkit/fx.h": '#include "battle/battle.h"\n#include "engine/graphics/surface.h"\n',
    "updater/updater.cpp": '#include <cstdio>\n#include "platform/win/types.h"\n',
    "tests/platform/internal_test.cpp": '#include "platform/d3d/internal.h"\n#include <unistd.h>\n',
}

# (file, include, words the complaint must hold), one per kind of forbidden include.
PLANTED = [
    ("engine/graphics/a.cpp", '#include "platform/d3d/internal.h"', "not a public header"),
    ("engine/graphics/a.cpp", '#include "platform/pixels/pixels.h"', "not a public header"),
    ("game/shell/a.cpp", '#include "platform/backend/select.h"', "not a public header"),
    ("engine/graphics/a.cpp", '#include "../../platform/pixels/pixels.h"', "platform/pixels/pixels.h"),
    ("game/shell/a.cpp", "#include <SDL2/SDL.h>", "not a standard header"),
    ("effects/toolkit/a.cpp", "#include <ft2build.h>", "not a standard header"),
    ("engine/graphics/a.cpp", "#include FT_FREETYPE_H", "cannot be checked"),
    ("battle/a.cpp", "#include <fontconfig/fontconfig.h>", "not a standard header"),
    ("engine/sound/a.cpp", "#include <mpg123.h>", "not a standard header"),
    ("engine/media/a.cpp", "#include <libavformat/avformat.h>", "not a standard header"),
    ("engine/sprites/a.cpp", "#include <strings.h>", "not a standard header"),
    ("engine/objects/a.cpp", "#include <search.h>", "not a standard header"),
    ("game/shell/a.cpp", "#include <unistd.h>", "not a standard header"),
    ("updater/a.cpp", "#include <pthread.h>", "not a standard header"),
    ("engine/files/a.cpp", "#include <sys/stat.h>", "not a standard header"),
    ("game/shell/a.cpp", '#include "SDL.h"', "not a file of the tree"),
    ("platform/user/a.cpp", '#include "engine/graphics/surface.h"', "platform/ may not include"),
    ("platform/user/a.cpp", '#include "game/shell/main.cpp"', "platform/ may not include"),
    ("platform/user/a.cpp", '#include "battle/battle.h"', "platform/ may not include"),
    ("platform/user/a.cpp", '#include "updater/updater.cpp"', "platform/ may not include"),
    ("engine/graphics/a.cpp", '#include "game/shell/main.cpp"', "engine/ may not include"),
    ("engine/graphics/a.cpp", '#include "effects/toolkit/fx.h"', "engine/ may not include"),
    ("engine/graphics/a.cpp", '#include "battle/battle.h"', "engine/ may not include"),
    ("engine/graphics/a.cpp", '#include "updater/updater.cpp"', "engine/ may not include"),
    ("updater/a.cpp", '#include "engine/graphics/surface.h"', "updater/ may not include"),
    ("updater/a.cpp", '#include "game/shell/main.cpp"', "updater/ may not include"),
    ("game/shell/a.cpp", '#include "updater/updater.cpp"', "game/ may not include"),
    ("effects/toolkit/a.h", '#include "tests/platform/internal_test.cpp"', "effects/ may not include"),
]


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


def write(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a", encoding="utf-8") as out:
            out.write(text)


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_to_the_layers_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, CLEAN)
            result = run(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout, "")

    def test_each_planted_include_fails_with_its_file_and_line(self):
        for path, include, words in PLANTED:
            with self.subTest(path=path, include=include), tempfile.TemporaryDirectory() as root:
                write(root, CLEAN)
                # Two lines before it, so that the line number is seen to count.
                write(root, {path: "// a file\n#include <vector>\n" + include + "  // planted\n"})
                result = run(root)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertTrue(lines[0].startswith(path + ":3: "), lines[0])
                self.assertIn(words, lines[0])

    def test_every_problem_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, CLEAN)
            write(root, {"engine/a.cpp": "#include <unistd.h>\n", "game/b.cpp": "#include <sys/types.h>\n"})
            result = run(root)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(sorted(line.split(":")[0] for line in result.stdout.splitlines()),
                             ["engine/a.cpp", "game/b.cpp"])

    def test_the_real_tree_passes(self):
        result = run(SOURCE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
