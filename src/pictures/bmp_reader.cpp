#include "pictures/bmp_reader.h"

int readBmp24(const char*, Color32*, uint32_t, uint32_t, uint8_t*) { return 0; }
