// The few C library functions the module calls, for the console build, where no C library is
// linked. On a PC the same code is built under prefixed names so that tests can compare it with
// the PC's own C library.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#if defined(QUERN_MODULE_FILE)
#define FREESTANDING_NAME(name) name
#else
#define FREESTANDING_NAME(name) freestanding_##name
#endif

extern "C" {
void* FREESTANDING_NAME(memset)(void* destination, int value, size_t count);
void* FREESTANDING_NAME(memcpy)(void* destination, const void* source, size_t count);
void* FREESTANDING_NAME(memmove)(void* destination, const void* source, size_t count);
int FREESTANDING_NAME(memcmp)(const void* a, const void* b, size_t count);
size_t FREESTANDING_NAME(strlen)(const char* text);
int FREESTANDING_NAME(strcmp)(const char* a, const char* b);
int FREESTANDING_NAME(strncmp)(const char* a, const char* b, size_t count);
char* FREESTANDING_NAME(strcpy)(char* destination, const char* source);
char* FREESTANDING_NAME(strncpy)(char* destination, const char* source, size_t count);
// Decimal only (base 10); saturates at the limits of long as the C library does.
long FREESTANDING_NAME(strtol)(const char* text, char** end, int base);
// Formatting with "%s", "%d" and "%%" only; always terminates within `size`, returns the length
// the whole text would have.
int FREESTANDING_NAME(vsnprintf)(char* buffer, size_t size, const char* format, va_list arguments);
int FREESTANDING_NAME(snprintf)(char* buffer, size_t size, const char* format, ...);
}
