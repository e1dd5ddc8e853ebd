#include "profiles/switching.h"

void switchToProfile(uint32_t) {}
