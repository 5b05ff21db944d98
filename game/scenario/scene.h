// The scenario's scene: its background and composition.
#pragma once

class IDDSurface;

// The surface (the back buffer when null) becomes the background.
void CaptureScene(IDDSurface* surface);
