#include "display/selector_view.h"

#include "platform/system_operations.h"

void drawSelector(int32_t) { sceDisplayWaitVblankStart(); }
