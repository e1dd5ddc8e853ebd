// Built with -fno-builtin and without loop-to-call transformations, so that memset and memcpy
// do not turn into calls of themselves.
#include "freestanding.h"

#include <limits.h>
#include <stdint.h>

extern "C" {

// Words that may alias any object, as the bytes they stand for do.
typedef uint32_t __attribute__((may_alias)) AliasedWord;

namespace {

bool wordAligned(const void* address) {
    return (reinterpret_cast<uintptr_t>(address) & (sizeof(AliasedWord) - 1)) == 0;
}

}  // namespace

// Bytes up to a word boundary, then whole words four at a time (the pictures the module clears
// are 6,400 bytes), then the bytes left over. Kept whole through link-time optimisation (used),
// with memcpy: the code generated at link time may call either for a clearing or copy of its own.
__attribute__((used)) void* FREESTANDING_NAME(memset)(void* destination, int value, size_t count) {
    auto* bytes = static_cast<unsigned char*>(destination);
    const auto byte = static_cast<unsigned char>(value);
    for (; count > 0 && !wordAligned(bytes); --count) {
        *bytes++ = byte;
    }
    const AliasedWord word = byte * 0x01010101u;
    auto* words = reinterpret_cast<AliasedWord*>(bytes);
    for (; count >= 4 * sizeof(AliasedWord); count -= 4 * sizeof(AliasedWord), words += 4) {
        words[0] = word;
        words[1] = word;
        words[2] = word;
        words[3] = word;
    }
    for (; count >= sizeof(AliasedWord); count -= sizeof(AliasedWord)) {
        *words++ = word;
    }
    for (bytes = reinterpret_cast<unsigned char*>(words); count > 0; --count) {
        *bytes++ = byte;
    }
    return destination;
}

// A word at a time when both ends are word-aligned, else a byte at a time.
__attribute__((used)) void* FREESTANDING_NAME(memcpy)(void* destination, const void* source,
                                                      size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    if (wordAligned(to) && wordAligned(from)) {
        auto* toWords = reinterpret_cast<AliasedWord*>(to);
        const auto* fromWords = reinterpret_cast<const AliasedWord*>(from);
        for (; count >= sizeof(AliasedWord); count -= sizeof(AliasedWord)) {
            *toWords++ = *fromWords++;
        }
        to = reinterpret_cast<unsigned char*>(toWords);
        from = reinterpret_cast<const unsigned char*>(fromWords);
    }
    for (; count > 0; --count) {
        *to++ = *from++;
    }
    return destination;
}

void* FREESTANDING_NAME(memmove)(void* destination, const void* source, size_t count) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    if (to < from) {
        for (size_t i = 0; i < count; ++i) {
            to[i] = from[i];
        }
    } else {
        for (size_t i = count; i > 0; --i) {
            to[i - 1] = from[i - 1];
        }
    }
    return destination;
}

int FREESTANDING_NAME(memcmp)(const void* a, const void* b, size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

size_t FREESTANDING_NAME(strlen)(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

int FREESTANDING_NAME(strncmp)(const char* a, const char* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == '\0') {
            return 0;
        }
    }
    return 0;
}

int FREESTANDING_NAME(strcmp)(const char* a, const char* b) {
    return FREESTANDING_NAME(strncmp)(a, b, SIZE_MAX);
}

char* FREESTANDING_NAME(strcpy)(char* destination, const char* source) {
    size_t i = 0;
    do {
        destination[i] = source[i];
    } while (source[i++] != '\0');
    return destination;
}

char* FREESTANDING_NAME(strncpy)(char* destination, const char* source, size_t count) {
    size_t i = 0;
    for (; i < count && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    for (; i < count; ++i) {
        destination[i] = '\0';
    }
    return destination;
}

long FREESTANDING_NAME(strtol)(const char* text, char** end, int base) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate towards the sign's own limit so that LONG_MIN is reached without overflow.
    const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    unsigned long value = 0;
    bool overflow = false;
    const char* digits = p;
    if (base == 10) {
        for (; *p >= '0' && *p <= '9'; ++p) {
            const unsigned long digit = static_cast<unsigned long>(*p - '0');
            if (value > (limit - digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    if (end != nullptr) {
        *end = const_cast<char*>(p == digits ? text : p);
    }
    if (overflow) {
        return negative ? LONG_MIN : LONG_MAX;
    }
    return negative ? static_cast<long>(0 - value) : static_cast<long>(value);
}

namespace {

struct Output {
    char* buffer;
    size_t size;
    size_t length;
};

void put(Output& out, char c) {
    if (out.length + 1 < out.size) {
        out.buffer[out.length] = c;
    }
    ++out.length;
}

void putDecimal(Output& out, int value) {
    char digits[12];
    int count = 0;
    // Work with the magnitude as unsigned so that INT_MIN needs no special case.
    unsigned int magnitude =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        put(out, '-');
    }
    while (count > 0) {
        put(out, digits[--count]);
    }
}

}  // namespace

int FREESTANDING_NAME(vsnprintf)(char* buffer, size_t size, const char* format, va_list arguments) {
    Output out{buffer, size, 0};
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(out, *f);
            continue;
        }
        ++f;
        if (*f == 's') {
            const char* text = va_arg(arguments, const char*);
            for (const char* t = text != nullptr ? text : "(null)"; *t != '\0'; ++t) {
                put(out, *t);
            }
        } else if (*f == 'd') {
            putDecimal(out, va_arg(arguments, int));
        } else if (*f == '%') {
            put(out, '%');
        } else {
            break;  // an unsupported conversion ends the text rather than reading a wrong argument
        }
    }
    if (size > 0) {
        buffer[out.length < size ? out.length : size - 1] = '\0';
    }
    return static_cast<int>(out.length);
}

int FREESTANDING_NAME(snprintf)(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = FREESTANDING_NAME(vsnprintf)(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

}  // extern "C"
