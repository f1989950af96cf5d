/// @file
/// UndoRecorder: turns the changes commands make to one working image into
/// undo steps, handing pictures and buffers over instead of copying them.
#pragma once

#include <optional>

#include <zel/undo_history.h>
#include <zel/zel_image.h>

/// The undo steps of one image, the working image a window's commands change.
///
/// A command brackets its change. One that changes the picture in place (a
/// load, a capture) calls Keep before and Record after. One whose result comes
/// from another image calls SetAside(result) just before result.CopyTo(image),
/// then Record: the old picture becomes the step as it stands and the copy
/// fills a recycled buffer. One that paints over a black picture calls Blacken,
/// then Record. Record adds a step only when the picture changed; when memory
/// runs short the command still runs, without its step, and older steps are
/// dropped since they could no longer be reached in order.
class UndoRecorder {
 public:
  /// Records the changes of `image`, which must outlive the recorder, within
  /// UndoHistory's default budget.
  explicit UndoRecorder(ZelImage& image) : image_(image) {}
  UndoRecorder(const UndoRecorder&) = delete;
  UndoRecorder& operator=(const UndoRecorder&) = delete;

  /// The steps; a budget of 0 turns undo off.
  UndoHistory& History() { return history_; }

  /// Before a change in place: keeps a copy of the picture, in a recycled
  /// buffer when there is one.
  void Keep();
  /// Before `result`.CopyTo(image): sets the picture aside as the step, and
  /// gives the image a buffer of the result's size and format, so the copy
  /// allocates nothing. Nothing is set aside when the result is the picture
  /// already, or when undo is off or there is no room for a second picture
  /// (then the copy goes over the old one).
  void SetAside(const ZelImage& result);
  /// Makes every pixel black, size and format kept, with the old picture set
  /// aside as the step.
  void Blacken();
  /// After the command: the picture kept or set aside becomes the newest step
  /// when the image holds another one now; otherwise its buffer is recycled.
  void Record();
  /// After a command that failed part way: what it changed is recorded as
  /// Record does, except that a picture set aside for a copy that did not
  /// complete goes back into the image.
  void RecordAfterFailure();

  /// Puts back the picture from before the latest recorded change. False when
  /// there is none.
  bool Undo() { return history_.Undo(image_); }
  /// Puts back the picture the latest Undo took away. False when there is none.
  bool Redo() { return history_.Redo(image_); }

 private:
  /// Drops the pending picture and every step: the history cannot go on.
  void GiveUp();

  ZelImage& image_;
  UndoHistory history_;
  /// The picture from before the running command, until Record.
  std::optional<ZelImage> before_;
  /// The result SetAside was given: Record knows the picture changed, and
  /// RecordAfterFailure can tell whether the copy happened.
  const ZelImage* result_ = nullptr;
};
