#include "platform/file_stream.h"
