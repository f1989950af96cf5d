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
#include <optional>

#include <zel/zel_image.h>

/// The picture is a snapshot: ShowImage copies the image's pixels once, so later
/// changes to the image show only at the next ShowImage. It is drawn scaled to
/// fit the widget with its aspect ratio kept and centred on a neutral
/// background, as crisp blocks (nearest neighbour) when enlarged and area
/// averaged when reduced; the scaled picture is made once per widget size.
///
/// Image coordinates are pixels as doubles: pixel (x, y) covers
/// [x, x + 1) x [y, y + 1), (0, 0) the top-left pixel.
///
/// Besides the picture the display draws, each placed where it hides as little
/// of the picture as it can: the readout (while the cursor is over the picture),
/// an optional marker rectangle and an optional hint text. The region selector
/// uses the last two.
class ZelDisplayEx : public QWidget {
  Q_OBJECT

 public:
  /// An empty display; Initialize places it.
  explicit ZelDisplayEx(QWidget* parent = nullptr);
  ~ZelDisplayEx() override;

  /// Readies the display: places it at its twips rectangle for the screen it is
  /// on now and removes any marker and hint. Calling it again changes nothing.
  void Initialize();
  /// True once Initialize has run.
  bool IsInitialized() const { return initialized_; }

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
  QSize PictureSize() const { return picture_.size(); }
  /// Where the picture is drawn, in widget pixels; empty when there is nothing to draw.
  QRectF PictureRect() const { return QRectF(FitRect()); }
  /// Widget pixels to image coordinates and back; (0, 0) when PictureRect is empty.
  QPointF WidgetToImage(const QPointF& p) const;
  /// Image coordinates to widget pixels.
  QPointF ImageToWidget(const QPointF& p) const;
  /// The snapshot: Format_Grayscale8 for a gray image, Format_RGB888 for colour.
  const QImage& Picture() const { return picture_; }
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

  /// A marker rectangle in image coordinates drawn over the picture, with grips
  /// at its corners and edge midpoints when `grips` is true; nullopt removes it.
  void SetMarker(const std::optional<QRectF>& imageRect, bool grips = false);
  /// The marker in image coordinates, if any.
  const std::optional<QRectF>& Marker() const { return marker_; }
  /// The marker's rectangle in widget pixels (empty without a marker).
  QRectF MarkerWidgetRect() const;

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

 private:
  QRect FitRect() const;
  void Place();
  bool EnsureScaled(const QRect& target);
  void Relayout();
  void UpdateReadout();
  QRect PlaceNote(QSize size, std::initializer_list<QRect> avoid, bool centred) const;
  QSize HintSize() const;
  void PaintMarker(QPainter& painter) const;
  void PaintNote(QPainter& painter, const QRect& box, const QString& text) const;

  float left_ = 0.0f;
  float top_ = 0.0f;
  float width_ = 0.0f;
  float height_ = 0.0f;
  bool initialized_ = false;

  QImage picture_;
  quint64 show_count_ = 0;
  QPixmap scaled_;  ///< picture_ at the size last drawn, in device pixels

  std::optional<QPointF> hover_;  ///< cursor position while over the widget
  QString readout_text_;
  QRect readout_rect_;

  std::optional<QRectF> marker_;
  bool marker_grips_ = false;
  QString hint_;
  QRect hint_rect_;
};
