// The picture reader against its rules: a refused file leaves every pixel 0xFFFFFFFF, a read
// one is opaque and equals a plain decoding of the file's bytes, an accepted file costs exactly
// the calls of one picture (51 for 40 x 40), and the file is always closed again. Buffers are
// allocated at their exact sizes, so a write past either shows under AddressSanitizer.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "check_support.h"
#include "checks.h"
#include "console.h"
#include "pictures/bmp_reader.h"

namespace fuzz_checks {

namespace {

constexpr const char* PICTURE_PATH = "ms0:/PSP/SAVEDATA/XELQ20110315/profile.bmp";
constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t OPAQUE = 0xFF000000;
constexpr size_t FIELDS_END = 34;  // the five fields from offset 14 end here

struct Request {
    uint32_t width;
    uint32_t height;
};
// A profile picture, and a small odd width whose rows carry a fill byte.
constexpr Request REQUESTS[] = {{40, 40}, {5, 3}};

uint32_t field32(std::span<const uint8_t> file, size_t at) {
    return static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
           static_cast<uint32_t>(file[at + 2]) << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}

size_t rowBytes(uint32_t width) {
    return 3 * size_t{width} + (width & 3);
}

// Where the rows start when the file is one the reader takes, or none. A file that ends inside
// its header or its rows is refused whole, as the reader chooses to.
std::optional<size_t> acceptedRowsAt(std::span<const uint8_t> file, Request request) {
    if (file.size() < FIELDS_END || file[0] != 'B' || file[1] != 'M') {
        return std::nullopt;
    }
    const uint64_t rowsAt = 14 + uint64_t{field32(file, 14)};
    const bool matches = field32(file, 18) == request.width &&
                         field32(file, 22) == request.height && field32(file, 26) >> 16 == 24 &&
                         field32(file, 30) == 0;
    if (!matches || rowsAt + request.height * rowBytes(request.width) > file.size()) {
        return std::nullopt;
    }
    return static_cast<size_t>(rowsAt);
}

// Blue, green, red from the file's rows, bottom row first; red lands in the lowest byte.
std::vector<uint32_t> expectedPicture(std::span<const uint8_t> file, Request request,
                                      size_t rowsAt) {
    std::vector<uint32_t> pixels(size_t{request.width} * request.height);
    for (uint32_t y = 0; y < request.height; ++y) {
        const size_t row = rowsAt + (request.height - 1 - y) * rowBytes(request.width);
        for (uint32_t x = 0; x < request.width; ++x) {
            const uint8_t* bgr = &file[row + 3 * size_t{x}];
            pixels[size_t{y} * request.width + x] =
                OPAQUE | uint32_t{bgr[0]} << 16 | uint32_t{bgr[1]} << 8 | bgr[2];
        }
    }
    return pixels;
}

void checkRequest(Failures& failures, sim::Console& console, std::span<const uint8_t> file,
                  Request request) {
    const std::string size =
        std::to_string(request.width) + "x" + std::to_string(request.height) + ": ";
    std::vector<uint32_t> pixels(size_t{request.width} * request.height, 0x12345678);
    std::vector<uint8_t> rowBuffer(rowBytes(request.width), 0xCC);
    console.trace().clear();
    const int result =
        readBmp24(PICTURE_PATH, pixels.data(), request.width, request.height, rowBuffer.data());

    const auto& trace = console.trace();
    failures.expectEqual((size + "closes match opens").c_str(), trace.count(sim::Call::IoClose),
                         trace.count(sim::Call::IoOpen));
    failures.expectEqual((size + "descriptors left open").c_str(),
                         console.stick().openDescriptorCount(), 0u);
    const auto rowsAt = acceptedRowsAt(file, request);
    failures.expectEqual((size + "result").c_str(), result, rowsAt ? 1 : 0);
    if (result == 0) {
        failures.expect(
            std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == WHITE; }),
            size + "a refused file leaves every pixel 0xFFFFFFFF");
        return;
    }
    failures.expect(result == 1, size + "the result is 0 or 1");
    failures.expect(std::all_of(pixels.begin(), pixels.end(),
                                [](uint32_t p) { return (p & OPAQUE) == OPAQUE; }),
                    size + "every pixel read is opaque");
    if (rowsAt) {
        failures.expect(pixels == expectedPicture(file, request, *rowsAt),
                        size + "pixels differ from the file's");
    }
    // Open; two one-byte reads; a seek; five field reads; a seek; one read per row; close.
    failures.expectEqual((size + "opens").c_str(), trace.count(sim::Call::IoOpen), 1u);
    failures.expectEqual((size + "reads").c_str(), trace.count(sim::Call::IoRead),
                         7u + request.height);
    failures.expectEqual((size + "seeks").c_str(), trace.count(sim::Call::IoLseek), 2u);
    failures.expectEqual((size + "calls in all").c_str(), trace.totalCount(), 11u + request.height);
}

}  // namespace

std::string checkPictureFile(sim::Console& console, std::span<const uint8_t> input) {
    writeFile(console.stick().root() / "PSP/SAVEDATA/XELQ20110315/profile.bmp", input);
    Failures failures;
    for (const Request request : REQUESTS) {
        checkRequest(failures, console, input, request);
    }
    return failures.text();
}

}  // namespace fuzz_checks
