#include "run/frame_recorder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>

#include "common/image_io.h"
#include "common/output_file.h"
#include "run/button_script.h"

namespace quern {

namespace {

// At most this many different pictures wait to be written; a run that changes every frame
// waits for the writer rather than holding its frames in memory.
constexpr size_t MOST_PENDING_PICTURES = 8;
// And at most this many frames in all, about a second of them: a run of identical frames shares
// one picture, but each is still a file to write, and a run must not race ahead of its writer
// (a day of virtual time is five million files), so that an interrupt finds little left to do.
constexpr size_t MOST_PENDING_FRAMES = 64;
// How often a run waiting for the writer looks whether it was asked to stop.
constexpr auto STOP_LOOK = std::chrono::milliseconds(50);

void appendPngBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flushNothing(png_structp) {}

// A frame as PNG, encoded for speed: each byte predicted from the pixel to its left, then only
// runs of repeated bytes looked for. Frames are smooth pictures with a flat overlay, so this
// comes out a third larger than zlib's usual effort would make it, in a quarter of the time.
std::vector<uint8_t> encodeFrame(const std::vector<uint32_t>& pixels, int width, int height) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw ImageError("cannot encode a PNG picture of " + std::to_string(width) + " x " +
                         std::to_string(height));
    }
    png_set_write_fn(png, &out, appendPngBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    // 0xAABBGGRR is the bytes R, G, B, A in memory on a little-endian PC; elsewhere swapped.
    if constexpr (std::endian::native == std::endian::big) {
        png_set_swap_alpha(png);
        png_set_bgr(png);
    }
    for (int y = 0; y < height; ++y) {
        png_write_row(
            png, reinterpret_cast<png_const_bytep>(pixels.data() + static_cast<size_t>(y) * width));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::vector<uint8_t> encodeFramePicture(const std::vector<uint32_t>& pixels, int scale) {
    if (scale == 1) {
        return encodeFrame(pixels, sim::Frame::WIDTH, sim::Frame::HEIGHT);
    }
    Image frame(sim::Frame::WIDTH, sim::Frame::HEIGHT);
    frame.pixels = pixels;
    const Image enlarged = enlarge(frame, scale);
    return encodeFrame(enlarged.pixels, enlarged.width, enlarged.height);
}

std::string frameFileName(uint64_t time) {
    constexpr int SECONDS_DIGITS = 6;  // more than the day of virtual time a run can last
    return "frame-" + formatTimeColumn(time, SECONDS_DIGITS) + ".png";
}

bool isFrameFileName(const std::string& name) {
    // frame-NNNNNN.NNNs.png
    if (name.size() != 21 || !name.starts_with("frame-") || !name.ends_with("s.png") ||
        name[12] != '.') {
        return false;
    }
    for (size_t i = 6; i < 16; ++i) {
        if (i != 12 && !std::isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

FrameRecorder::FrameRecorder(std::filesystem::path folder, FrameSelection selection,
                             std::vector<uint64_t> times)
    : folder_(std::move(folder)), selection_(selection), times_(std::move(times)) {
    std::sort(times_.begin(), times_.end());
    writer_ = std::thread([this] { writeJobs(); });
}

FrameRecorder::~FrameRecorder() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void FrameRecorder::operator()(const sim::Frame& frame) {
    const bool same = last_ && (frame.sameAsBefore || last_->pixels == frame.pixels);
    const std::shared_ptr<Picture> current =
        same ? last_ : std::make_shared<Picture>(Picture{frame.pixels, {}});
    switch (selection_) {
        case FrameSelection::All:
            write(current, frame.time);
            break;
        case FrameSelection::Changed:
            if (!same) {
                write(current, frame.time);
            }
            break;
        case FrameSelection::AtTimes:
            // A frame stays on screen until the next one, so a time is served by the last frame
            // captured at or before it; one before the first vertical blank by the first frame.
            while (nextTime_ < times_.size() && times_[nextTime_] < frame.time) {
                write(last_ ? last_ : current, last_ ? lastTime_ : frame.time);
                ++nextTime_;
            }
            break;
    }
    last_ = current;
    lastTime_ = frame.time;
}

void FrameRecorder::finish(uint64_t endTime) {
    if (stopped()) {
        std::lock_guard lock(mutex_);
        givenUp_ = givenUp_ || !jobs_.empty();
        jobs_.clear();
        pendingPictures_ = 0;
    } else if (selection_ == FrameSelection::AtTimes && last_) {
        while (nextTime_ < times_.size() && times_[nextTime_] <= endTime) {
            write(last_, lastTime_);
            ++nextTime_;
        }
    }
    waitUntilWritten();
}

const std::vector<std::filesystem::path>& FrameRecorder::written() const {
    waitUntilWritten();
    return written_;
}

size_t FrameRecorder::writtenSoFar() const {
    std::lock_guard lock(mutex_);
    return written_.size();
}

bool FrameRecorder::incomplete() const {
    waitUntilWritten();
    return givenUp_;
}

const std::optional<std::string>& FrameRecorder::error() const {
    waitUntilWritten();
    return error_;
}

void FrameRecorder::write(const std::shared_ptr<Picture>& picture, uint64_t time) {
    if (lastWrittenTime_ == time) {
        return;
    }
    lastWrittenTime_ = time;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped()) {
            givenUp_ = true;
            return;
        }
        const bool fresh = jobs_.empty() || jobs_.back().picture != picture;
        if (jobs_.size() < MOST_PENDING_FRAMES &&
            (!fresh || pendingPictures_ < MOST_PENDING_PICTURES)) {
            pendingPictures_ += fresh ? 1 : 0;
            jobs_.push_back({folder_ / frameFileName(time), picture});
            changed_.notify_all();
            return;
        }
        changed_.wait_for(lock, STOP_LOOK);
    }
}

std::vector<uint8_t> FrameRecorder::encode(const std::vector<uint32_t>& pixels) const {
    return encodeFramePicture(pixels, scale_);
}

void FrameRecorder::waitUntilWritten() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

void FrameRecorder::writeJobs() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty() || closing_; });
        if (jobs_.empty()) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        const bool lastOfItsPicture = jobs_.empty() || jobs_.front().picture != job.picture;
        busy_ = true;
        if (!error_) {
            lock.unlock();
            std::optional<std::string> failure;
            try {
                // Only this thread touches a picture's PNG; identical frames share one.
                if (job.picture->png.empty()) {
                    job.picture->png = encode(job.picture->pixels);
                }
                writeFileSafely(job.path, job.picture->png, REPLACE_EXISTING, Flush::No);
            } catch (const std::runtime_error& refused) {
                failure = refused.what();
            }
            lock.lock();
            if (failure) {
                error_ = failure;
            } else {
                written_.push_back(job.path);
            }
        }
        if (lastOfItsPicture && pendingPictures_ > 0) {
            --pendingPictures_;
        }
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace quern
