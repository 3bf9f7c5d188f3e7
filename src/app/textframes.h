#pragma once
// Full-resolution grey frames of screenshots that are stored scaled down,
// handed from the capture loop to the text recognizer: text must be read
// from the screen's own pixels. The queue is bounded in bytes; at the bound
// the oldest frame is dropped and its screenshot is read from the stored
// image instead (the log says so once per run of drops).
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "core/textregions.h"

class TextFrameQueue {
public:
    explicit TextFrameQueue(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // Never waits for the reader: the capture tick calls it. Without a
    // reader the frame is not kept.
    void offer(std::int64_t screenshotID, GreyImage frame);
    // Whether a recognizer takes the frames; without one the queue is emptied.
    void setReader(bool present);
    // Whether offered frames are kept: the capture tick asks before it
    // converts a frame to grey for nobody.
    bool hasReader() const;
    // The frame of the screenshot, removed from the queue; none when it was
    // never offered or was dropped.
    std::optional<GreyImage> take(std::int64_t screenshotID);
    std::size_t bytes() const;

private:
    struct Entry {
        std::int64_t id;
        GreyImage frame;
    };
    mutable std::mutex mu_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
    std::size_t maxBytes_;
    bool dropping_ = false;
    bool reader_ = false;
};

// The program's queue: four 1920x1080 frames, or one of a stitched 4K pair.
TextFrameQueue& appTextFrames();
