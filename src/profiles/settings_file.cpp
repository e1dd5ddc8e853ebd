#include "profiles/settings_file.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/system_operations.h"
#include "profiles/paths.h"
#include "profiles/profile_table.h"

namespace {

constexpr Color32 OPAQUE_ALPHA = 0xFF000000;
constexpr int COLOR_DIGITS = 6;
// Permission bits of the open: hexadecimal 0x777, where the picture reader passes octal 0777.
// They mean nothing to an open for reading; each reader keeps the value it has always passed,
// so that the calls it makes stay the same.
constexpr int OPEN_PERMISSIONS = 0x777;

// Where the reader is within a line. The value ends at the CR or LF that applies the pair.
enum ReaderState : uint8_t { READING_KEY, READING_VALUE };

// Everything the reader carries from one block to the next, so a line may span two blocks.
struct SettingsReader {
    ReaderState state;
    int keyLength;
    int valueLength;
    char key[MAX_KEY_LENGTH + 1];
    char value[MAX_VALUE_LENGTH + 1];
};

void setDefaults(Profile& entry, const char* folder) {
    entry.present = 1;
    entry.borderColor = DEFAULT_BORDER_COLOR;
    entry.boxColor = DEFAULT_BOX_COLOR;
    entry.textColor = DEFAULT_TEXT_COLOR;
    entry.guiX = MAX_GUI_X;
    entry.guiY = MAX_GUI_Y;
    entry.showButtons = 0;  // the fix-up makes it Square unless the file names buttons
    entry.switchOnPress = 0;
    entry.pictureBorder = 1;
    strcpy(entry.name, DEFAULT_NAME);
    strcpy(entry.folder, folder);
}

// strtol-like: leading white space, one sign, digits; no digits gives 0. Saturates at the
// signed 32-bit limits also where long is wider.
int32_t parseDecimal(const char* text) {
    const long number = strtol(text, nullptr, 10);
    if (number > INT32_MAX) {
        return INT32_MAX;
    }
    if (number < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(number);
}

// 0 becomes 1, and anything at or beyond `limit` + 1 taken as unsigned, negatives included,
// becomes `limit`.
int32_t parsePosition(const char* text, int32_t limit) {
    const int32_t number = parseDecimal(text);
    if (number == 0) {
        return MIN_GUI;
    }
    if (static_cast<uint32_t>(number) > static_cast<uint32_t>(limit)) {
        return limit;
    }
    return number;
}

uint8_t isExactlyTrue(const char* text) {
    return strcmp(text, VALUE_TRUE) == 0 ? 1 : 0;
}

// How the value of one key becomes its field.
enum class ValueKind : uint8_t { NAME, COLOR, FLAG, BUTTONS, POSITION };

struct SettingKey {
    const char* key;
    ValueKind kind;
    uint8_t field;     // offset of the field in Profile
    uint16_t limit;    // a position's largest value
    Color32 fallback;  // a colour's default
};

// The nine keys, compared in this order; at most one matches.
constexpr SettingKey SETTING_KEYS[] = {
    {KEY_NAME, ValueKind::NAME, offsetof(Profile, name), 0, 0},
    {KEY_BORDER_COLOR, ValueKind::COLOR, offsetof(Profile, borderColor), 0, DEFAULT_BORDER_COLOR},
    {KEY_BOX_COLOR, ValueKind::COLOR, offsetof(Profile, boxColor), 0, DEFAULT_BOX_COLOR},
    {KEY_TEXT_COLOR, ValueKind::COLOR, offsetof(Profile, textColor), 0, DEFAULT_TEXT_COLOR},
    {KEY_PICTURE_BORDER, ValueKind::FLAG, offsetof(Profile, pictureBorder), 0, 0},
    {KEY_SHOW_BUTTONS, ValueKind::BUTTONS, offsetof(Profile, showButtons), 0, 0},
    {KEY_GUI_X, ValueKind::POSITION, offsetof(Profile, guiX), MAX_GUI_X, 0},
    {KEY_GUI_Y, ValueKind::POSITION, offsetof(Profile, guiY), MAX_GUI_Y, 0},
    {KEY_SWITCH_ON_PRESS, ValueKind::FLAG, offsetof(Profile, switchOnPress), 0, 0},
};

constexpr bool keysAreShorterThanTheirBuffer() {
    for (const SettingKey& setting : SETTING_KEYS) {
        size_t length = 0;
        while (setting.key[length] != '\0') {
            ++length;
        }
        if (length >= static_cast<size_t>(MAX_KEY_LENGTH)) {
            return false;
        }
    }
    return true;
}
static_assert(keysAreShorterThanTheirBuffer(), "a key cut at MAX_KEY_LENGTH could match");

// The PC's tools know the keys by the list in the header: the same keys, in the same order.
constexpr bool keysAreTheListedOnes() {
    constexpr size_t COUNT = sizeof SETTING_KEYS / sizeof SETTING_KEYS[0];
    if (COUNT != sizeof SETTINGS_KEYS / sizeof SETTINGS_KEYS[0]) {
        return false;
    }
    for (size_t i = 0; i < COUNT; ++i) {
        if (SETTING_KEYS[i].key != SETTINGS_KEYS[i]) {
            return false;
        }
    }
    return true;
}
static_assert(keysAreTheListedOnes(), "SETTINGS_KEYS lists the keys the reader compares");
static_assert(MAX_FOLDER_LENGTH < PROFILE_FOLDER_SIZE);

void applyPair(Profile& entry, const char* key, const char* value) {
    for (const SettingKey& setting : SETTING_KEYS) {
        if (strcmp(key, setting.key) != 0) {
            continue;
        }
        uint8_t* field = reinterpret_cast<uint8_t*>(&entry) + setting.field;
        switch (setting.kind) {
            case ValueKind::NAME:
                strncpy(entry.name, value, MAX_NAME_LENGTH);
                entry.name[MAX_NAME_LENGTH] = '\0';
                break;
            case ValueKind::COLOR:
                *reinterpret_cast<Color32*>(field) = parseColor(value, setting.fallback);
                break;
            case ValueKind::FLAG:
                *field = isExactlyTrue(value);
                break;
            case ValueKind::BUTTONS:
                entry.showButtons = parseButtonLetters(value);
                break;
            case ValueKind::POSITION:
                *reinterpret_cast<int32_t*>(field) = parsePosition(value, setting.limit);
                break;
        }
        return;
    }
}

void clearLine(SettingsReader& reader) {
    reader.state = READING_KEY;
    reader.keyLength = 0;
    reader.valueLength = 0;
    reader.key[0] = '\0';
    reader.value[0] = '\0';
}

void applyPendingPair(SettingsReader& reader, Profile& entry) {
    applyPair(entry, reader.key, reader.value);
    clearLine(reader);
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// One character through the line reader. A line end while reading the key drops the line; one
// that ends a value applies the pair.
void readCharacter(SettingsReader& reader, Profile& entry, char c) {
    if (reader.state == READING_KEY) {
        if (isLineEnd(c)) {
            clearLine(reader);
        } else if (c == '=') {
            reader.state = READING_VALUE;
        } else if (reader.keyLength < MAX_KEY_LENGTH) {
            reader.key[reader.keyLength++] = c;
            reader.key[reader.keyLength] = '\0';
        }
        return;
    }
    if (isLineEnd(c)) {
        applyPendingPair(reader, entry);
    } else if (reader.valueLength < MAX_VALUE_LENGTH) {
        reader.value[reader.valueLength++] = c;
        reader.value[reader.valueLength] = '\0';
    }
}

// Reads the open file block by block. A block's text ends at its first NUL, so a NUL in the
// file hides the rest of its block; a block that starts with one, the end of the file and a
// read error all end the reading, and the pair still pending is applied as if its line ended.
void readSettings(int fd, Profile& entry) {
    SettingsReader reader;
    clearLine(reader);
    char block[READ_BLOCK_SIZE + 1];
    for (;;) {
        memset(block, 0, sizeof block);
        const int count = sceIoRead(fd, block, READ_BLOCK_SIZE);
        if (count < 0 || block[0] == '\0') {
            break;
        }
        for (const char* c = block; *c != '\0'; ++c) {
            readCharacter(reader, entry, *c);
        }
    }
    applyPendingPair(reader, entry);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;
}

uint32_t hexByte(const char* text) {
    return static_cast<uint32_t>(16 * hexDigit(text[0]) + hexDigit(text[1]));
}

}  // namespace

void loadProfile(const char* folder, int32_t index) {
    if (index < 0 || index >= MAX_PROFILES || strlen(folder) > MAX_FOLDER_LENGTH) {
        return;
    }
    Profile& entry = profileTable[index];
    setDefaults(entry, folder);

    char path[PATH_BUFFER_SIZE];
    snprintf(path, sizeof path, SETTINGS_FILE_PATH_FORMAT, folder);
    const int fd = sceIoOpen(path, IO_O_RDONLY, OPEN_PERMISSIONS);
    if (fd >= 0) {
        readSettings(fd, entry);
        sceIoClose(fd);
    }

    if (entry.name[0] == '\0') {
        strcpy(entry.name, DEFAULT_NAME);
    }
    if (entry.showButtons == 0) {
        entry.showButtons = DEFAULT_SHOW_BUTTONS;
    }
}

Color32 parseColor(const char* text, Color32 fallback) {
    if (text == nullptr || strlen(text) != COLOR_DIGITS) {
        return fallback;
    }
    const uint32_t red = hexByte(text);
    const uint32_t green = hexByte(text + 2);
    const uint32_t blue = hexByte(text + 4);
    return OPAQUE_ALPHA + (blue << 16) + (green << 8) + red;
}

ButtonMask parseButtonLetters(const char* text) {
    ButtonMask mask = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c >= FIRST_LETTER && *c < FIRST_LETTER + LETTER_COUNT) {
            mask |= LETTER_BUTTONS[*c - FIRST_LETTER];
        }
    }
    return mask;
}
