/// @file
/// ZelDisplayEx: the display area that shows an image's picture, fitted to its
/// rectangle, with a readout of the pixel under the cursor.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <memory>
#include <optional>

#include <zel/zel_image.h>
#include <zel/zel_image_view.h>

class QKeyEvent;

namespace zel {
class PictureSnapshot;
class ViewCache;
struct ScreenPart;
}  // namespace zel

/// The picture is a snapshot: ShowImage copies the image's pixels once, so later
/// changes to the image show only at the next ShowImage. It is drawn scaled to
/// fit the widget with its aspect ratio kept and centred on a neutral
/// background, as crisp blocks (nearest neighbour) when enlarged and area
/// averaged when reduced; the part on screen is made once per view and size,
/// and only the part on screen is ever sampled.
///
/// The view can be zoomed and panned without changing the picture: the wheel
/// zooms about the cursor, a drag with the middle button (or with Space held)
/// pans, and, while the display's window is active, 1 shows the picture at 1:1
/// (an image pixel a device pixel, on a scaled screen too), 0 fits it again, Ctrl + (or Ctrl =) and
/// Ctrl - zoom in and out. The fitted view is the default and comes back whenever a picture of
/// another size is shown.
///
/// Image coordinates are pixels as doubles: pixel (x, y) covers
/// [x, x + 1) x [y, y + 1), (0, 0) the top-left pixel.
///
/// Besides the picture the display draws, each placed where it hides as little
/// of the picture as it can: the readout (while the cursor is over the picture),
/// a status note (the picture's size, bit depth and the view's zoom), an
/// optional marker rectangle (with a note of its position and size while it has
/// grips) and an optional hint text. The region selector uses the last two. With
/// the keyboard focus it draws the style's focus frame.
class ZelDisplayEx : public QWidget {
  Q_OBJECT

 public:
  /// An empty display; Initialize places it.
  explicit ZelDisplayEx(QWidget* parent = nullptr);
  ~ZelDisplayEx() override;

  /// Readies the display: places it at its twips rectangle for the screen it is
  /// on now and removes any marker and hint. Calling it again changes nothing.
  void Initialize();

  /// Shows the picture `image` holds now. An image without pixels (0 x 0) shows
  /// the background alone.
  void ShowImage(const ZelImage& image);

  /// The display's rectangle on its parent, in twips, single precision. The
  /// setters keep the value given, except that NaN, and a negative width or
  /// height, are stored as 0; the widget is placed at twips * logical dpi / 1440
  /// pixels, rounded.
  float Left() const { return left_; }
  /// Sets Left, in twips.
  void SetLeft(float twips);
  /// The top edge, in twips.
  float Top() const { return top_; }
  /// Sets Top, in twips.
  void SetTop(float twips);
  /// The width, in twips.
  float Width() const { return width_; }
  /// Sets Width, in twips.
  void SetWidth(float twips);
  /// The height, in twips.
  float Height() const { return height_; }
  /// Sets Height, in twips.
  void SetHeight(float twips);

  /// Size of the shown picture in image pixels; empty when none is shown.
  QSize PictureSize() const { return picture_size_; }
  /// Where the whole picture lies, in widget pixels (zoomed, it may reach far
  /// beyond the widget); empty when there is nothing to draw.
  QRectF PictureRect() const;
  /// Widget pixels to image coordinates and back; (0, 0) when PictureRect is empty.
  QPointF WidgetToImage(const QPointF& p) const;
  /// Image coordinates to widget pixels.
  QPointF ImageToWidget(const QPointF& p) const;
  /// The snapshot, without a copy: Format_Grayscale8 for a gray image,
  /// Format_RGB888 (R, G, B) for colour, rows packed. Null when nothing is shown
  /// or when a QImage cannot hold the picture (more than about 2^28 bytes a row).
  QImage Picture() const;
  /// The snapshot's pixels, whatever their shape (colour as R, G, B).
  zel::ImageView PictureView() const;

  /// The largest zoom, in widget pixels an image pixel.
  static constexpr double kMaxZoom = 64.0;
  /// The zoom factor of one wheel notch and of Ctrl + / Ctrl -.
  static constexpr double kZoomStep = 1.25;
  /// True while the picture is fitted to the display (the default).
  bool IsFitted() const { return !zoom_.has_value(); }
  /// Widget pixels an image pixel: while fitted, the fitted scale (the smaller
  /// of its two axes); 0 without a picture or an area.
  double ZoomFactor() const;
  /// Zooms to `factor` widget pixels an image pixel (kept between the smaller
  /// of the fitted scale and ActualSizeZoom, and kMaxZoom) so that the image point under the
  /// widget point `anchor` stays there, as far as the picture allows: a picture
  /// smaller than the display is centred, a larger one leaves no gap at its
  /// edges. Does nothing without a picture or for a factor that is not finite.
  void SetZoom(double factor, const QPointF& anchor);
  /// Zooms by kZoomStep^steps about `anchor`; zooming out past the fitted scale
  /// fits the picture again.
  void ZoomBy(double steps, const QPointF& anchor);
  /// Fits the picture to the display again (the key 0).
  void FitToDisplay();
  /// The zoom of 1:1, in widget pixels an image pixel: one image pixel a
  /// device pixel, 1 / devicePixelRatio (0.5 on a screen scaled by 2).
  double ActualSizeZoom() const;
  /// Shows the picture at 1:1 (ActualSizeZoom) about the cursor when it is
  /// over the display, else about the display's centre (the key 1).
  void ShowActualSize();
  /// Moves a zoomed picture by `delta` widget pixels, within the same bounds.
  void Pan(const QPointF& delta);
  /// True while a pan drag runs.
  bool IsPanning() const { return pan_from_.has_value(); }
  /// True while Space is held for a pan drag.
  bool PanKeyHeld() const { return space_held_; }
  /// Acts on a view key (0, 1, Ctrl +, Ctrl =, Ctrl -, Space pressed or
  /// released); true when the key was one of them.
  bool HandleViewKey(const QKeyEvent& event);

  /// What the status note says now: "512 x 480  8-bit gray  Fit 103%" (at a
  /// zoom: "Zoom 400%"), the figure in device pixels an image pixel, so that
  /// 100% is 1:1 whatever the screen's scale factor; empty without a picture,
  /// while a hint is shown, and while the cursor is away when the note would
  /// hide part of the picture.
  const QString& StatusText() const { return status_text_; }
  /// Words put in front of the status note ("Live 29.9 fps "), as they are;
  /// empty removes them.
  void SetStatusPrefix(const QString& text);
  /// The words in front of the status note.
  const QString& StatusPrefix() const { return status_prefix_; }
  /// Where the status note is drawn, in widget pixels.
  QRect StatusRect() const { return status_rect_; }
  /// How many ShowImage calls so far.
  quint64 ShowCount() const { return show_count_; }

  /// What the readout shows now ("X: 12  Y: 34  Gray: 200", for colour
  /// "X: 12  Y: 34  B,G,R: 10, 20, 30") and where; empty while the cursor is
  /// not over the picture.
  const QString& ReadoutText() const { return readout_text_; }
  /// Where the readout is drawn, in widget pixels.
  QRect ReadoutRect() const { return readout_rect_; }
  /// The readout text for image pixel `pixel` of `picture`.
  static QString ReadoutFor(const QImage& picture, QPoint pixel);
  /// The readout text for image pixel `pixel` of `picture` (colour as R, G, B).
  static QString ReadoutFor(const zel::ImageView& picture, QPoint pixel);

  /// A marker rectangle in image coordinates drawn over the picture, with grips
  /// at its corners and edge midpoints when `grips` is true; nullopt removes it.
  void SetMarker(const std::optional<QRectF>& imageRect, bool grips = false);
  /// The marker in image coordinates, if any.
  const std::optional<QRectF>& Marker() const { return marker_; }
  /// The marker's rectangle in widget pixels (empty without a marker).
  QRectF MarkerWidgetRect() const;
  /// The note of the marker's place and size, drawn while it has grips:
  /// "Range  X: 100  Y: 100  Width: 100  Height: 100"; empty otherwise.
  const QString& MarkerText() const { return marker_text_; }
  /// Where the marker's note is drawn, in widget pixels.
  QRect MarkerNoteRect() const { return marker_note_rect_; }

  /// A short text drawn over the display, wrapped to its width; empty removes it.
  void SetHint(const QString& text);
  /// The hint text; empty when none is drawn.
  const QString& Hint() const { return hint_; }
  /// Where the hint is drawn, in widget pixels.
  QRect HintRect() const { return hint_rect_; }

  /// The colour drawn where the picture does not reach.
  static QColor BackgroundColor() { return QColor(80, 80, 80); }

 signals:
  /// Emitted at the start of the destructor, while the display is still whole.
  void aboutToBeDestroyed();
  /// Emitted when the view's zoom or place has changed.
  void viewChanged();

 protected:
  /// Draws the background, the picture and the notes over it.
  void paintEvent(QPaintEvent* event) override;
  /// Lays the picture and the notes out again.
  void resizeEvent(QResizeEvent* event) override;
  /// Updates the readout for the pixel under the cursor.
  void mouseMoveEvent(QMouseEvent* event) override;
  /// Removes the readout.
  void leaveEvent(QEvent* event) override;
  /// Lays the notes out again when the font changes.
  void changeEvent(QEvent* event) override;
  /// Starts a pan drag: the middle button, or the left one with Space held.
  void mousePressEvent(QMouseEvent* event) override;
  /// Ends a pan drag.
  void mouseReleaseEvent(QMouseEvent* event) override;
  /// Zooms about the cursor.
  void wheelEvent(QWheelEvent* event) override;
  /// Space held for a pan drag, and the view keys.
  void keyPressEvent(QKeyEvent* event) override;
  /// Space let go.
  void keyReleaseEvent(QKeyEvent* event) override;
  /// Draws the focus frame.
  void focusInEvent(QFocusEvent* event) override;
  /// Removes the focus frame.
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QRect FitRect() const;
  double FitScale() const;
  void Place();
  void ViewChanged();
  void ClampView();
  void UpdatePanCursor();
  void PaintPicture(QPainter& painter, const QRegion& exposed);
  QRect DrawPart(QPainter& painter, const zel::ScreenPart& view, const QRegion& exposed,
                 double ratio);
  QPixmap MakePart(const zel::ScreenPart& view, const QRect& part, double ratio) const;
  void Relayout();
  void UpdateReadout();
  QRect PlaceNote(QSize size, std::initializer_list<QRect> avoid, bool centred) const;
  QSize HintSize() const;
  QSize NoteSize(const QString& text) const;
  QPointF KeyAnchor() const;
  QString MakeStatusText() const;
  QString MakeMarkerText() const;
  void PaintMarker(QPainter& painter) const;
  void PaintNote(QPainter& painter, const QRect& box, const QString& text) const;
  void PaintFocusFrame(QPainter& painter) const;

  float left_ = 0.0f;
  float top_ = 0.0f;
  float width_ = 0.0f;
  float height_ = 0.0f;
  bool initialized_ = false;

  std::unique_ptr<zel::PictureSnapshot> snapshot_;  ///< the picture last shown
  std::unique_ptr<zel::ViewCache> cache_;           ///< the views made of it
  QSize picture_size_;
  int32_t bit_depth_ = 8;
  int32_t color_mode_ = 0;
  quint64 show_count_ = 0;

  std::optional<double> zoom_;  ///< widget pixels an image pixel; none: fitted
  QPointF origin_;              ///< the picture's top-left corner while zoomed
  std::optional<QPointF> pan_from_;
  bool space_held_ = false;
  QString status_text_;
  QRect status_rect_;
  // What the status note was last written for, its text and its size.
  struct StatusKey {
    QSize picture;
    int32_t bit_depth;
    int32_t color_mode;
    double zoom;
    bool fitted;
    QString prefix;
    double ratio;
    bool operator==(const StatusKey& other) const {
      return picture == other.picture && bit_depth == other.bit_depth &&
             color_mode == other.color_mode && zoom == other.zoom && fitted == other.fitted &&
             prefix == other.prefix && ratio == other.ratio;
    }
  };
  std::optional<StatusKey> status_key_;
  QString status_prefix_;
  QString status_measured_;
  QSize status_size_;

  std::optional<QPointF> hover_;  ///< cursor position while over the widget
  QString readout_text_;
  QRect readout_rect_;

  std::optional<QRectF> marker_;
  bool marker_grips_ = false;
  QString marker_text_;
  QRect marker_note_rect_;
  QString hint_;
  QRect hint_rect_;
};
