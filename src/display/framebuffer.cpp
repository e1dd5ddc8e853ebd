#include "display/framebuffer.h"

Color32* frameBuffer = nullptr;

void refreshFrameBuffer() {}
Color32* vramPixel(int32_t, int32_t) { return nullptr; }
void drawText(const char*, int32_t, int32_t, Color32) {}
void drawBox(int32_t, int32_t, int32_t, int32_t, Color32, Color32) {}
void drawPicture(int32_t, int32_t, const Picture*, uint8_t) {}
