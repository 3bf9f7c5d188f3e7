// The bounded hand-over of full-resolution grey frames.
#include "app/textframes.h"

#include "core/logview.h"

void TextFrameQueue::offer(std::int64_t screenshotID, GreyImage frame) {
    std::lock_guard lock(mu_);
    if (!reader_ || frame.pixels.size() > maxBytes_) return;
    bytes_ += frame.pixels.size();
    entries_.push_back({screenshotID, std::move(frame)});
    bool dropped = false;
    while (bytes_ > maxBytes_) {
        bytes_ -= entries_.front().frame.pixels.size();
        entries_.pop_front();
        dropped = true;
    }
    if (dropped && !dropping_)
        logAdd("Texterkennung kommt nicht nach: Text wird aus gespeicherten (verkleinerten) Bildern gelesen");
    dropping_ = dropped;
}

std::optional<GreyImage> TextFrameQueue::take(std::int64_t screenshotID) {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id != screenshotID) continue;
        GreyImage frame = std::move(it->frame);
        bytes_ -= frame.pixels.size();
        entries_.erase(it);
        return frame;
    }
    return std::nullopt;
}

bool TextFrameQueue::hasReader() const {
    std::lock_guard lock(mu_);
    return reader_;
}

void TextFrameQueue::setReader(bool present) {
    std::lock_guard lock(mu_);
    reader_ = present;
    if (!present) {
        entries_.clear();
        bytes_ = 0;
    }
}

std::size_t TextFrameQueue::bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
}

TextFrameQueue& appTextFrames() {
    static TextFrameQueue queue(4 * 1920 * 1080);
    return queue;
}
