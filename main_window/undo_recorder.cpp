#include <zel/undo_recorder.h>

#include <cstring>
#include <new>
#include <utility>

namespace {

// True when both images hold the same picture: size, format and every byte.
bool SamePicture(const ZelImage& a, const ZelImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitDepth() != b.BitDepth() ||
      a.ColorMode() != b.ColorMode() || a.Stride() != b.Stride()) {
    return false;
  }
  return a.ByteSize() == 0 || std::memcmp(a.Data(), b.Data(), a.ByteSize()) == 0;
}

}  // namespace

void UndoRecorder::GiveUp() {
  before_.reset();
  result_ = nullptr;
  history_.Clear();
}

void UndoRecorder::Keep() {
  before_.reset();
  result_ = nullptr;
  if (!history_.Enabled()) return;
  try {
    before_ = history_.TakeSpare();
    if (before_) {
      image_.CopyTo(*before_);
    } else {
      before_.emplace(image_);
    }
  } catch (const std::bad_alloc&) {
    // No room for the copy: the command runs without it.
    GiveUp();
  }
}

void UndoRecorder::SetAside(const ZelImage& result) {
  before_.reset();
  result_ = nullptr;
  if (!history_.Enabled() || SamePicture(result, image_)) return;
  // The picture becomes the step as it stands; the copy goes into the buffer
  // of a dropped step, or a new one, sized here so that the copy cannot fail.
  ZelImage before = std::move(image_);
  try {
    std::optional<ZelImage> spare = history_.TakeSpare();
    if (spare) image_ = std::move(*spare);
    if (result.Width() > 0 && result.Height() > 0) {
      image_.Reset(result.Width(), result.Height(), result.ColorMode());
    }
  } catch (const std::bad_alloc&) {
    // No room for a second picture: the copy goes over the old one.
    image_ = std::move(before);
    GiveUp();
    return;
  }
  before_.emplace(std::move(before));
  result_ = &result;
}

void UndoRecorder::Blacken() {
  before_.reset();
  result_ = nullptr;
  if (history_.Enabled()) {
    // The old picture is kept as it stands, and the image takes the buffer of
    // a dropped step, or a new one, of the same size and format.
    ZelImage before = std::move(image_);
    try {
      std::optional<ZelImage> spare = history_.TakeSpare();
      if (spare) image_ = std::move(*spare);
      if (image_.Reset(before.Width(), before.Height(), before.ColorMode())) {
        image_.SetBitDepth(before.BitDepth());
        before_.emplace(std::move(before));
      } else {
        image_ = std::move(before);
      }
    } catch (const std::bad_alloc&) {
      image_ = std::move(before);
      GiveUp();
    }
  }
  image_.Fill(0);
}

void UndoRecorder::Record() {
  if (!before_) return;
  ZelImage before = std::move(*before_);
  before_.reset();
  // A picture set aside for a copy differs from the result by construction.
  const bool changed = result_ != nullptr || !SamePicture(before, image_);
  result_ = nullptr;
  try {
    if (changed) {
      history_.Push(std::move(before));
    } else {
      history_.GiveSpare(std::move(before));
    }
  } catch (const std::bad_alloc&) {
    history_.Clear();
  }
}

void UndoRecorder::RecordAfterFailure() {
  if (before_ && result_ != nullptr && !SamePicture(*result_, image_)) {
    // The copy did not happen: the image holds a recycled buffer.
    image_ = std::move(*before_);
    before_.reset();
    result_ = nullptr;
    return;
  }
  result_ = nullptr;
  Record();
}
