/*
 * Hands converted pictures from capture to encoding through a fixed set of slots and a queue, all
 * under one mutex. The capture takes a free slot from Writable, converts into it and calls Push;
 * the encoder calls Pop, encodes, then Done. A slot is free only while its queued count is zero
 * and no one else holds a reference to its buffer. Close wakes a waiting Pop.
 */
#include "src/capture/PictureRing.h"

namespace capmill {

// The caller's picture is recorded as not owned, so the destructor frees only the pictures made
// here.
PictureRing::PictureRing(AVFrame* first, int count) {
  slots_.push_back(Slot{first, false, 0});
  ok_ = first && first->buf[0];
  for (int i = 1; ok_ && i < count; ++i) {
    AVFrame* picture = av_frame_alloc();
    if (picture) {
      picture->width = first->width;
      picture->height = first->height;
      picture->format = first->format;
      // On failure the picture is freed and set to null, which the check below turns into a ring
      // that is not Ok and stops adding slots.
      if (av_frame_get_buffer(picture, 0) < 0) av_frame_free(&picture);
    }
    if (!picture) {
      ok_ = false;
      break;
    }
    slots_.push_back(Slot{picture, true, 0});
  }
}

PictureRing::~PictureRing() {
  for (Slot& slot : slots_)
    if (slot.owned) av_frame_free(&slot.picture);
}

PictureRing::Slot* PictureRing::SlotOf(const AVFrame* picture) {
  for (Slot& slot : slots_)
    if (slot.picture == picture) return &slot;
  return nullptr;
}

AVFrame* PictureRing::Writable() {
  std::lock_guard<std::mutex> hold(lock_);
  // Round the ring from the picture after the last one handed out: the
  // oldest picture is the one the encoder most likely let go.
  for (size_t i = 0; i < slots_.size(); ++i) {
    // Example with three slots and next_ at 2: the slots are tried in the order 2, 0, 1.
    Slot& slot = slots_[(next_ + i) % slots_.size()];
    if (slot.queued > 0 || !av_frame_is_writable(slot.picture)) continue;
    // Taking slot 0 sets next_ to 1, so the next search starts just after it.
    next_ = (next_ + i + 1) % slots_.size();
    return slot.picture;
  }
  return nullptr;
}

void PictureRing::Push(AVFrame* picture, int64_t pts, int64_t duration) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    Slot* slot = SlotOf(picture);
    if (!slot || closed_) return;
    // A count and not a flag: the same picture may be pushed again while an earlier push of it is
    // still queued.
    ++slot->queued;
    queue_.push_back(Item{picture, pts, duration});
  }
  changed_.notify_one();
}

void PictureRing::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool PictureRing::Pop(Item& item) {
  std::unique_lock<std::mutex> hold(lock_);
  // Once closed, items already queued are still handed out before Pop returns false.
  changed_.wait(hold, [this] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return false;
  item = queue_.front();
  queue_.pop_front();
  return true;
}

void PictureRing::Done(const Item& item) {
  std::lock_guard<std::mutex> hold(lock_);
  if (Slot* slot = SlotOf(item.picture); slot && slot->queued > 0) --slot->queued;
}

}  // namespace capmill
