#include "engine/graphics/blitters.h"

// Being written: nothing is drawn yet.
int HasMMX() { return 0; }
void SetHasMMXForTest(int) {}
BlitPath ResolveBlitPath(BlitPath path) { return path == BlitPath::Auto ? BlitPath::Plain : path; }
bool BltAlphaPixels(const BlitBlock&, BlitPath) { return false; }
bool BltAddPixels(const BlitBlock&, BlitPath) { return false; }
bool BltSubPixels(const BlitBlock&, BlitPath) { return false; }
bool FillAddPixels(const FillBlock&, BlitPath) { return false; }
bool FillSubPixels(const FillBlock&, BlitPath) { return false; }
