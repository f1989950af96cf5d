/*
 * Keeps undo and redo as two stacks whose backs hold the nearest steps, and moves pictures between
 * them and the caller's image. Each change adjusts the byte total, then trims from the fronts,
 * where the farthest steps lie. A dropped step becomes the spare if it fits the budget.
 */
#include <zel/undo_history.h>

#include <utility>

void UndoHistory::SetBudget(std::size_t budget) {
  budget_ = budget;
  if (!Enabled()) {
    Clear();
    return;
  }
  Trim();
  if (spare_ && spare_->ByteSize() > budget_) spare_.reset();
}

void UndoHistory::Push(ZelImage&& before) {
  while (!redo_.empty()) DropFront(redo_);
  if (before.ByteSize() > budget_) {
    Clear();
    return;
  }
  bytes_ += before.ByteSize();
  undo_.push_back(std::move(before));
  Trim();
}

bool UndoHistory::Undo(ZelImage& image) {
  if (undo_.empty()) return false;
  // Sizes are counted while each image still holds its picture. With a budget of 100, undo steps
  // of 40 and 30 and a picture of 80, the total runs 70, 150, 120, and Trim then drops the 40.
  bytes_ += image.ByteSize();
  redo_.push_back(std::move(image));
  image = std::move(undo_.back());
  undo_.pop_back();
  bytes_ -= image.ByteSize();
  Trim();
  return true;
}

bool UndoHistory::Redo(ZelImage& image) {
  if (redo_.empty()) return false;
  bytes_ += image.ByteSize();
  undo_.push_back(std::move(image));
  image = std::move(redo_.back());
  redo_.pop_back();
  bytes_ -= image.ByteSize();
  Trim();
  return true;
}

void UndoHistory::Clear() {
  undo_.clear();
  redo_.clear();
  spare_.reset();
  bytes_ = 0;
}

std::optional<ZelImage> UndoHistory::TakeSpare() {
  std::optional<ZelImage> spare = std::move(spare_);
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  spare_.reset();
  return spare;
}

void UndoHistory::GiveSpare(ZelImage&& image) {
  if (image.ByteSize() <= budget_) spare_.emplace(std::move(image));
}

void UndoHistory::Trim() {
  while (bytes_ > budget_ && !undo_.empty()) DropFront(undo_);
  while (bytes_ > budget_ && !redo_.empty()) DropFront(redo_);
}

void UndoHistory::DropFront(std::deque<ZelImage>& steps) {
  bytes_ -= steps.front().ByteSize();
  GiveSpare(std::move(steps.front()));
  steps.pop_front();
}
