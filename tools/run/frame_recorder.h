// Writes the frames the simulated display shows as PNG pictures: the ones that differ from the
// frame before, every one, or the ones shown at chosen times. The pictures are encoded and
// written on a thread of their own while the console runs on; a run of identical frames is
// encoded once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display.h"

namespace quern {

enum class FrameSelection {
    Changed,  // the first frame, then each frame that differs from the one before
    All,      // every frame, one per vertical blank
    AtTimes,  // the frame on screen at each chosen time
};

// Encodes a frame of the display (480 x 272, 0xAABBGGRR) as the recorder does, every pixel
// `scale` times across and down: what one picture of a run costs on disk.
std::vector<uint8_t> encodeFramePicture(const std::vector<uint32_t>& pixels, int scale);

// "frame-000012.016s.png": the frame's virtual time to the millisecond. Frames come 16.7 ms
// apart, so the name is unique, and its fixed width makes names sort in time order.
std::string frameFileName(uint64_t time);
// Whether `name` is one frameFileName gives: the frames of an earlier run in a folder.
bool isFrameFileName(const std::string& name);

class FrameRecorder {
  public:
    // `times` (virtual microseconds) only for AtTimes.
    FrameRecorder(std::filesystem::path folder, FrameSelection selection,
                  std::vector<uint64_t> times = {});
    // Waits until every frame handed in is written (or, once stopped, the one being written).
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // The display's frame sink: called with every captured frame, in time order.
    void operator()(const sim::Frame& frame);
    // The run is over at `endTime`: the chosen times not yet passed get the last frame. Returns
    // once every frame is written; once stopped, the frames still waiting are given up instead
    // and it returns when the one being written is whole.
    void finish(uint64_t endTime);

    // While `stop` is set (by a signal), frames handed in are dropped and a wait for the writer
    // ends: only the frames already waiting are written, unless finish() gives them up. Set
    // before the first frame.
    void setStop(const std::atomic<bool>* stop) { stop_ = stop; }
    // Whether finish() gave up frames that were waiting, or frames were dropped: the folder
    // does not hold every frame asked for.
    bool incomplete() const;
    const std::filesystem::path& folder() const { return folder_; }
    // Both wait until the frames handed in so far are written.
    const std::vector<std::filesystem::path>& written() const;
    // How many are written by now, without waiting for the rest (for progress).
    size_t writtenSoFar() const;
    // Every pixel written `scale` times across and down (1 by default). Set before the first
    // frame.
    void setScale(int scale) { scale_ = scale; }

    // The first failure to write a frame; after it no more frames are written.
    const std::optional<std::string>& error() const;

  private:
    // The pixels of one or more identical frames in a row, and their PNG once encoded.
    struct Picture {
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> png;  // made by the writer
    };
    struct Job {
        std::filesystem::path path;
        std::shared_ptr<Picture> picture;
    };

    void write(const std::shared_ptr<Picture>& picture, uint64_t time);
    void writeJobs();
    // On the writer thread: the frame's PNG at the chosen scale.
    std::vector<uint8_t> encode(const std::vector<uint32_t>& pixels) const;
    void waitUntilWritten() const;
    bool stopped() const { return stop_ != nullptr && stop_->load(); }

    std::filesystem::path folder_;
    FrameSelection selection_;
    int scale_ = 1;
    std::vector<uint64_t> times_;  // sorted, not yet served
    size_t nextTime_ = 0;
    // The last frame seen, and when it was shown. Changed writes every frame that differs from
    // the one before, so this is also the last frame written.
    std::shared_ptr<Picture> last_;
    uint64_t lastTime_ = 0;
    std::optional<uint64_t> lastWrittenTime_;
    const std::atomic<bool>* stop_ = nullptr;

    // Shared with the writer thread, under mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Job> jobs_;
    size_t pendingPictures_ = 0;  // distinct pictures queued, to bound the memory they take
    bool busy_ = false;           // the writer is working on a job
    bool closing_ = false;
    bool givenUp_ = false;  // frames were dropped or given up after a stop
    std::vector<std::filesystem::path> written_;
    std::optional<std::string> error_;
    std::thread writer_;
};

}  // namespace quern
