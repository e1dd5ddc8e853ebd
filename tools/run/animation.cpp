/*
 * Encodes shown frames as a looping, lossless animated WebP and decodes such a file back into
 * pictures with durations, using libwebp's animation encoder and decoder. encodeAnimation enlarges
 * each frame and stamps it with its offset in milliseconds from the first frame. It closes with
 * one last timestamp so that the final frame has a length. decodeAnimation turns the decoder's end
 * timestamps back into a duration for each frame. The libwebp objects are held by unique_ptr with
 * small deleters, so every throw frees them.
 */
#include "run/animation.h"

#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace quern {

namespace {

struct EncoderDeleter {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};
struct DecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// Rounds to the nearest millisecond: 16667 µs gives (16667 + 500) / 1000 = 17.
int milliseconds(uint64_t microseconds) {
    return static_cast<int>((microseconds + 500) / 1000);
}

}  // namespace

std::vector<uint8_t> encodeAnimation(std::span<const ShownFrame> frames, uint64_t end, int scale) {
    if (frames.empty()) {
        throw AnimationError("no frame was shown, so there is nothing to animate");
    }
    const int width = frames.front().picture.width * scale;
    const int height = frames.front().picture.height * scale;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) {
        throw AnimationError("libwebp is not the version this program was built with");
    }
    // In WebP a loop count of 0 means the animation loops forever.
    options.anim_params.loop_count = 0;
    const std::unique_ptr<WebPAnimEncoder, EncoderDeleter> encoder(
        WebPAnimEncoderNew(width, height, &options));
    WebPConfig config;
    if (!encoder || !WebPConfigInit(&config)) {
        throw AnimationError("libwebp cannot make an animation encoder");
    }
    // Lossless: the overlay's one-pixel frames and 8 x 8 text stay exact. Only the rectangle
    // that changed is stored for each frame, so a long run of a still game stays small.
    config.lossless = 1;
    // With lossless on, quality and method set how hard the encoder works to compress, not the
    // fidelity.
    config.quality = 75;
    config.method = 4;
    // Timestamps count from the first shown frame, so the animation starts at 0 ms whenever that
    // frame appeared in the run.
    const uint64_t start = frames.front().shown;
    for (const ShownFrame& frame : frames) {
        const Image large = enlarge(frame.picture, scale);
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) {
            throw AnimationError("libwebp cannot make a picture");
        }
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        // 0xAABBGGRR in memory is R, G, B, A byte by byte on a little-endian PC: RGBA.
        if (!WebPPictureImportRGBA(&picture, reinterpret_cast<const uint8_t*>(large.pixels.data()),
                                   width * 4)) {
            // The picture is not yet owned by the unique_ptr below, so its buffers are freed by
            // hand before the throw.
            WebPPictureFree(&picture);
            throw AnimationError("libwebp cannot take a frame (out of memory?)");
        }
        // The deleter only calls WebPPictureFree on the stack object, which releases the imported
        // buffers on each exit from this iteration, including the throw below.
        const std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
        if (!WebPAnimEncoderAdd(encoder.get(), &picture, milliseconds(frame.shown - start),
                                &config)) {
            throw AnimationError(std::string("libwebp cannot add a frame: ") +
                                 WebPAnimEncoderGetError(encoder.get()));
        }
    }
    // The last frame is held until the end of the run.
    const int last =
        std::max(milliseconds(end - start), milliseconds(frames.back().shown - start) + 1);
    // The end timestamp is the end of the run, or at least 1 ms past the last frame so that frame
    // keeps a length: frames at 0 and 1000 ms with the end at 1000.4 ms give max(1000, 1001) =
    // 1001.
    WebPAnimEncoderAdd(encoder.get(), nullptr, last, nullptr);
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder.get(), &data)) {
        throw AnimationError(std::string("libwebp cannot assemble the animation: ") +
                             WebPAnimEncoderGetError(encoder.get()));
    }
    // The bytes are copied out of libwebp's buffer so that WebPDataClear can release it.
    std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

std::vector<DecodedFrame> decodeAnimation(std::span<const uint8_t> bytes) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        throw AnimationError("libwebp is not the version this program was built with");
    }
    // MODE_RGBA yields bytes in R, G, B, A order, the same layout encodeAnimation imports, so the
    // memcpy below needs no conversion.
    options.color_mode = MODE_RGBA;
    // WebPData only points at the caller's bytes, which stay valid while the local decoder exists.
    const WebPData data{bytes.data(), bytes.size()};
    const std::unique_ptr<WebPAnimDecoder, DecoderDeleter> decoder(
        WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        throw AnimationError("not an animated WebP picture");
    }
    std::vector<DecodedFrame> frames;
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp)) {
            throw AnimationError("a frame of the animation cannot be decoded");
        }
        // A frame's timestamp is the time it ends.
        DecodedFrame frame{
            Image(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height)),
            timestamp - previous};
        // The decoder returns the whole canvas for each frame, four bytes per pixel, so one copy
        // fills the Image.
        std::memcpy(frame.picture.pixels.data(), pixels, frame.picture.pixels.size() * 4);
        frames.push_back(std::move(frame));
        previous = timestamp;
    }
    return frames;
}

}  // namespace quern
