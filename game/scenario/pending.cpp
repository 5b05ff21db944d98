// Stand-ins for what the scenario player's modules call of each other before those parts exist.
#include "engine/files/log.h"
#include "game/scenario/scene.h"

void CaptureScene(IDDSurface*) { WriteLog("%s", "CaptureScene: not built yet"); }
