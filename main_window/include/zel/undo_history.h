/// @file
/// UndoHistory: the pictures a window goes back and forth to with undo and redo.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include <zel/zel_image.h>

/// Undo steps (the pictures commands replaced, newest last) and the redo steps
/// that undos set aside. Each step is a whole image, so it brings back the
/// picture with its size, bit depth and colour mode exactly. All steps together
/// hold at most the budget in pixel bytes: the oldest undo step goes first, then
/// the redo step farthest away. Besides the budget the history keeps at most one
/// spare image, the buffer of a dropped step, for the next snapshot to reuse.
class UndoHistory {
 public:
  /// 256 MiB of pictures.
  static constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;

  /// A history of at most `budget` bytes of pictures; 0 keeps nothing.
  explicit UndoHistory(std::size_t budget = kDefaultBudget) : budget_(budget) {}

  /// Changes the budget, dropping steps until they fit; 0 turns undo off.
  void SetBudget(std::size_t budget);
  /// The budget in bytes.
  std::size_t Budget() const { return budget_; }
  /// False when the budget is 0: nothing is kept.
  bool Enabled() const { return budget_ > 0; }

  /// Records `before`, the picture a command has just replaced, as the newest
  /// undo step and drops every redo step. A picture larger than the whole
  /// budget cannot be kept, and then no older step can be reached either: the
  /// history is emptied.
  void Push(ZelImage&& before);
  /// Puts the newest undo step into `image` and keeps `image`'s picture as the
  /// next redo step. False, with `image` untouched, when there is no step.
  bool Undo(ZelImage& image);
  /// Puts the next redo step into `image` and keeps `image`'s picture as the
  /// newest undo step. False, with `image` untouched, when there is no step.
  bool Redo(ZelImage& image);
  /// Drops every step and the spare image.
  void Clear();

  /// Steps Undo can take.
  std::size_t UndoCount() const { return undo_.size(); }
  /// Steps Redo can take.
  std::size_t RedoCount() const { return redo_.size(); }
  /// Pixel bytes all steps hold.
  std::size_t Bytes() const { return bytes_; }

  /// The spare image, whose buffer a snapshot may reuse; nothing when none is kept.
  std::optional<ZelImage> TakeSpare();
  /// Keeps `image` as the spare unless it is larger than the budget.
  void GiveSpare(ZelImage&& image);

 private:
  /// Drops the oldest undo steps, then the farthest redo steps, until the steps fit.
  void Trim();
  /// Drops the front of `steps`, keeping its buffer as the spare.
  void DropFront(std::deque<ZelImage>& steps);

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::deque<ZelImage> undo_;
  std::deque<ZelImage> redo_;
  std::optional<ZelImage> spare_;
};
