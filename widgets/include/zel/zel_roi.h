/// @file
/// ZelROI: lets the user mark a rectangular range on the picture a ZelDisplayEx
/// shows, and hands the range back in image pixels.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>

#include <zel/zel_display_ex.h>
#include <zel/zel_geometry.h>
#include <zel/zel_image.h>

/// SelectRegion draws the selector's rectangle over the picture and runs a local
/// event loop until the user is done:
///   - a drag inside the rectangle moves it, a drag on a corner or an edge
///     resizes it (the cursor shows which), a drag elsewhere draws a new one;
///   - the arrow keys move it by a pixel (ten with Shift), Ctrl + arrows move
///     its right or bottom edge (at least a pixel wide and high); the display
///     notes its place and size while it is marked;
///   - the display's view may be zoomed and panned meanwhile (wheel, middle
///     button, Space + drag, its view keys): the rectangle stays in image pixels;
///   - Enter, Return or a double click accepts: output 1, RegionState 1;
///   - Escape or a right click abandons: output 0, RegionState 0; so does
///     closing the window that holds the display (the close goes on), destroying
///     the display, or the application quitting.
/// Corners snap to whole pixel edges and stay within the picture, except that a
/// rectangle given by SetRect that reaches beyond it may be moved as it stands.
/// While a selection runs, mouse, wheel and key input (shortcuts included) to
/// every widget other than the display is dropped, so no command starts inside
/// another; the display keeps the keyboard focus (a click elsewhere gives it
/// back at once, and keys that reach another widget of its window act on the
/// selection), and a hint on it says how to finish.
class ZelROI : public QObject {
  Q_OBJECT

 public:
  /// The hint shown unless SetHint gives another.
  static constexpr const char* kDefaultHint =
      "Drag to mark the range - Enter or double click: zoom - Esc or right click: cancel";

  /// A selector on `display`, which must outlive any selection.
  explicit ZelROI(ZelDisplayEx& display, QObject* parent = nullptr);
  ~ZelROI() override;

  /// The rectangle the next selection starts from, in image pixels, corners in
  /// either order. Written during a selection, it replaces the one being marked.
  void SetRect(const ZelRect& rect);
  /// The corners of the selector's rectangle, ordered so that StartX <= EndX and
  /// StartY <= EndY: the range of the last accepted selection, or the one given
  /// by SetRect since. An abandoned selection leaves it as it was.
  void GetRect(ZelRect& rect) const;

  /// SelectFlag. True: the rectangle an accepted selection marked stays drawn on
  /// the display (without grips) until the next selection starts or the flag is
  /// written false. False (the default): the rectangle disappears when the
  /// selection ends. An abandoned selection never leaves it drawn.
  void SetSelectFlag(bool flag);
  /// The SelectFlag property.
  bool SelectFlag() const { return select_flag_; }

  /// Lets the user mark a range on `image`, which the display shows (it is shown
  /// first when the display holds a picture of another size). `result` is 1 when
  /// a range was marked and accepted, else 0. Returns 0 at once when a selection
  /// is already running, or when the display is gone, hidden or has no picture.
  void SelectRegion(const ZelImage& image, int32_t& result);
  /// 1 after an accepted selection, 0 otherwise (also while one runs).
  int32_t RegionState() const { return region_state_; }
  /// True while SelectRegion runs.
  bool IsSelecting() const { return session_ != nullptr; }

  /// The text shown on the display during a selection.
  void SetHint(const QString& text) { hint_ = text; }
  /// The text shown during a selection.
  const QString& Hint() const { return hint_; }

 signals:
  /// A selection has started.
  void selectionStarted();
  /// A selection has ended, accepted or not.
  void selectionFinished();

 private:
  class Session;

  QPointer<ZelDisplayEx> display_;
  ZelRect rect_{100.0, 100.0, 200.0, 200.0};
  bool select_flag_ = false;
  bool marker_left_ = false;  ///< an accepted rectangle is still drawn
  int32_t region_state_ = 0;
  QString hint_ = QString::fromLatin1(kDefaultHint);
  Session* session_ = nullptr;
};
