/*
 * Shows a copy of a picture in a widget, fitted or zoomed, with a marker and text notes over it.
 * The view is zoom_ and origin_, where an empty zoom_ means fitted; coordinate mapping, painting
 * and note placement work from these. Zooming and panning end in ViewChanged, which drops the
 * cached part, lays the notes out again and emits the signal. Relayout works out texts and boxes
 * ahead of time, so paintEvent just draws them. Pixels are resampled while painting, when the
 * cache holds no part or the part is too large to keep.
 */
#include <zel/zel_display_ex.h>

#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>

#include <zel/zel_display_cache.h>
#include <zel/zel_display_geometry.h>
#include <zel/zel_display_snapshot.h>
#include <zel/zel_geometry.h>
#include <zel/zel_twips.h>
#include <zel/zel_view_resample.h>

namespace {

// Gap between a note and the display's edge, and padding inside its box.
constexpr int kNoteMargin = 2;
constexpr int kNotePadX = 4;
constexpr int kNotePadY = 2;
// Half the size of a marker grip, and the area kept free around the cursor.
constexpr int kGripHalf = 3;
constexpr int kCursorClearance = 20;
// How far in from the display's edge the focus frame may draw.
constexpr int kFocusBand = 3;

// NaN is tested first because it compares false with 0 and would slip through the sign test.
// Positions may be negative: -15 stays -15 as a left edge but becomes 0 as a width.
float Sanitized(float twips, bool nonNegative) {
  if (std::isnan(twips)) return 0.0f;
  if (nonNegative && twips < 0.0f) return 0.0f;
  return twips;
}

}  // namespace

ZelDisplayEx::ZelDisplayEx(QWidget* parent)
    : QWidget(parent),
      snapshot_(std::make_unique<zel::PictureSnapshot>()),
      cache_(std::make_unique<zel::ViewCache>()) {
  // Qt does not erase the widget before a paint, so PaintPicture has to fill whatever the picture
  // leaves free, or old pixels would remain there.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Move events must arrive without a button held, since the pixel readout follows hover_.
  setMouseTracking(true);
  // The view keys act wherever the focus is in the display's window; a widget
  // that takes text claims its keys first (ShortcutOverride), a dialog is a
  // window of its own.
  const auto key = [this](QKeySequence sequence, auto action) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  key(QKeySequence(Qt::Key_0), [this] { FitToDisplay(); });
  key(QKeySequence(Qt::Key_1), [this] { ShowActualSize(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { ZoomBy(1, KeyAnchor()); });
  // On many keyboards plus is Shift and the equals key; this lets Ctrl with that key zoom in
  // without Shift.
  key(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { ZoomBy(1, KeyAnchor()); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomBy(-1, KeyAnchor()); });
}

// Emitted from the destructor's body, while the members are still alive; QObject's own destroyed
// signal comes after they are gone.
ZelDisplayEx::~ZelDisplayEx() { emit aboutToBeDestroyed(); }

void ZelDisplayEx::Initialize() {
  // A second call changes nothing, so a marker or hint set since the first one stays.
  if (initialized_) return;
  initialized_ = true;
  Place();
  SetMarker(std::nullopt);
  SetHint(QString());
  update();
}

void ZelDisplayEx::ShowImage(const ZelImage& image) {
  ++show_count_;
  // The kept parts show the earlier pixels, so they go even when the new picture has the same size
  // and the view stays.
  cache_->Clear();
  const QSize previous = picture_size_;
  bit_depth_ = image.BitDepth();
  color_mode_ = image.ColorMode();
  snapshot_->Take(image);
  // The size is taken from the snapshot and not from `image`: when the copy could not be made it
  // is empty, and the drawing and zooming code then treats the display as having no picture.
  picture_size_ = snapshot_->Size();
  // A picture of another size starts fitted; one of the same size keeps the view.
  if (picture_size_ != previous && zoom_) {
    // ViewChanged is not needed here: the cache is already clear, and the repaint and layout
    // follow below. Slots therefore run before the notes are laid out for the new picture.
    zoom_.reset();
    emit viewChanged();
  }
  update();
  Relayout();
}

QImage ZelDisplayEx::Picture() const { return snapshot_->Image(); }

zel::ImageView ZelDisplayEx::PictureView() const { return snapshot_->View(); }

void ZelDisplayEx::SetLeft(float twips) {
  left_ = Sanitized(twips, false);
  Place();
}

void ZelDisplayEx::SetTop(float twips) {
  top_ = Sanitized(twips, false);
  Place();
}

void ZelDisplayEx::SetWidth(float twips) {
  width_ = Sanitized(twips, true);
  Place();
}

void ZelDisplayEx::SetHeight(float twips) {
  height_ = Sanitized(twips, true);
  Place();
}

void ZelDisplayEx::Place() { setGeometry(zel::TwipsRect(*this, left_, top_, width_, height_)); }

QRect ZelDisplayEx::FitRect() const { return zel::FitRect(picture_size_, size()); }

// The fitted rectangle has whole pixels, so its two axes can differ slightly in scale; the smaller
// one counts. A 1000 x 500 picture in a 300 x 400 display is drawn at 300 x 150, which gives 0.3.
// The result 0 means there is nothing to zoom, and SetZoom and ZoomBy return on it.
double ZelDisplayEx::FitScale() const {
  const QRect fit = FitRect();
  if (fit.isEmpty()) return 0.0;
  return std::min(double(fit.width()) / picture_size_.width(),
                  double(fit.height()) / picture_size_.height());
}

// A zoomed rectangle is neither rounded nor clipped: it may start at fractions of a pixel and
// reach far outside the widget.
QRectF ZelDisplayEx::PictureRect() const {
  if (!zoom_ || picture_size_.isEmpty() || size().isEmpty()) return QRectF(FitRect());
  return QRectF(origin_, QSizeF(picture_size_) * *zoom_);
}

// The fitted view maps through its rounded rectangle, a zoomed one through origin_ and a single
// scale. With origin x -100 and zoom 2, widget x 50 is image x (50 + 100) / 2 = 75; ImageToWidget
// turns 75 back into 50.
QPointF ZelDisplayEx::WidgetToImage(const QPointF& p) const {
  if (!zoom_ || PictureRect().isEmpty()) return zel::WidgetToImage(FitRect(), picture_size_, p);
  return (p - origin_) / *zoom_;
}

QPointF ZelDisplayEx::ImageToWidget(const QPointF& p) const {
  if (!zoom_ || PictureRect().isEmpty()) return zel::ImageToWidget(FitRect(), picture_size_, p);
  return origin_ + p * *zoom_;
}

QString ZelDisplayEx::ReadoutFor(const zel::ImageView& picture, QPoint pixel) {
  if (picture.Empty() || pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= picture.width ||
      pixel.y() >= picture.height) {
    return {};
  }
  // Widening to 64 bits before the multiplication keeps the byte offset from overflowing an int in
  // a very wide row.
  const uint8_t* at = picture.Row(pixel.y()) + int64_t{pixel.x()} * picture.channels;
  const QString where = QStringLiteral("X: %1  Y: %2  ").arg(pixel.x()).arg(pixel.y());
  if (picture.channels == 1) return where + QStringLiteral("Gray: %1").arg(at[0]);
  // The bytes lie in the order R, G, B and are read backwards for the text: 10, 20, 30 shows as
  // 30, 20, 10.
  return where + QStringLiteral("B,G,R: %1, %2, %3").arg(at[2]).arg(at[1]).arg(at[0]);
}

QString ZelDisplayEx::ReadoutFor(const QImage& picture, QPoint pixel) {
  // Just these two formats match the byte layout the other overload reads; another format gives an
  // empty text instead of wrong values.
  if (picture.format() != QImage::Format_Grayscale8 && picture.format() != QImage::Format_RGB888) {
    return {};
  }
  const int channels = picture.format() == QImage::Format_RGB888 ? 3 : 1;
  return ReadoutFor(zel::ImageView{picture.constBits(), picture.bytesPerLine(), picture.width(),
                                   picture.height(), channels},
                    pixel);
}

// --- The view ---------------------------------------------------------------

double ZelDisplayEx::ZoomFactor() const { return zoom_ ? *zoom_ : FitScale(); }

void ZelDisplayEx::SetZoom(double factor, const QPointF& anchor) {
  const double fit = FitScale();
  if (fit <= 0.0 || !std::isfinite(factor) || !zel::AllFinite({anchor.x(), anchor.y()})) return;
  // The range always takes in both the fitted scale and 1:1. At one device pixel a widget pixel, a
  // picture fitting at 0.25 can go down to 0.25, and a small one fitting at 4 can go down to 1.
  const double scale = std::clamp(factor, std::min(fit, ActualSizeZoom()), std::max(fit, kMaxZoom));
  // Must be read before zoom_ and origin_ change, because the mapping uses them.
  const QPointF at = WidgetToImage(anchor);
  zoom_ = scale;
  // Puts the same image point back under the anchor: image x 10 at anchor x 50 and scale 3 needs
  // the origin at 50 - 30 = 20. ClampView may then shift it, so near the picture's edges the point
  // can move.
  origin_ = anchor - at * scale;
  ClampView();
  ViewChanged();
}

// Steps may be fractions, as from a fine wheel, and negative ones zoom out. The factor is a power
// of kZoomStep, so equal steps in and out cancel except where a limit cuts them off.
void ZelDisplayEx::ZoomBy(double steps, const QPointF& anchor) {
  const double fit = FitScale();
  if (fit <= 0.0 || !std::isfinite(steps) || steps == 0.0) return;
  const double now = ZoomFactor();
  const double wanted = now * std::pow(kZoomStep, steps);
  // Zooming out ends at the fitted view, as it was.
  if (steps < 0 && wanted <= fit && (now > fit || IsFitted())) {
    FitToDisplay();
    return;
  }
  SetZoom(wanted, anchor);
}

void ZelDisplayEx::FitToDisplay() {
  // An already fitted view stays silent: no repaint and no signal.
  if (!zoom_) return;
  zoom_.reset();
  ViewChanged();
}

// Keys zoom around the cursor when it is over the display, else around the middle.
QPointF ZelDisplayEx::KeyAnchor() const {
  const QPointF cursor = mapFromGlobal(QCursor::pos());
  if (rect().contains(cursor.toPoint())) return cursor;
  return QRectF(rect()).center();
}

// One image pixel on one device pixel: at 2 device pixels a widget pixel this is 0.5.
double ZelDisplayEx::ActualSizeZoom() const { return 1.0 / devicePixelRatioF(); }

void ZelDisplayEx::ShowActualSize() { SetZoom(ActualSizeZoom(), KeyAnchor()); }

void ZelDisplayEx::Pan(const QPointF& delta) {
  if (!zoom_ || !zel::AllFinite({delta.x(), delta.y()})) return;
  const QPointF before = origin_;
  origin_ += delta;
  ClampView();
  // A pan against the picture's edge, or along an axis where it is centred, is undone by the clamp
  // and then costs neither a repaint nor a signal.
  if (origin_ != before) ViewChanged();
}

// Changes origin_ alone; repainting and dropping the cached part are left to the caller.
void ZelDisplayEx::ClampView() {
  if (zoom_) origin_ = zel::ClampOrigin(origin_, *zoom_, picture_size_, size());
}

// The signal comes last, so that slots find the notes and the mapping already settled.
void ZelDisplayEx::ViewChanged() {
  cache_->ViewChanged();
  update();
  Relayout();
  emit viewChanged();
}

// Returns true when the key was used, including repeats of Space that change nothing; the key
// handlers pass the rest on to QWidget.
bool ZelDisplayEx::HandleViewKey(const QKeyEvent& event) {
  const int key = event.key();
  // Without the keypad flag, the keypad's digits and signs count as the ordinary ones.
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  // A release is taken with any modifiers: if Ctrl went down while Space was held, the release
  // must still clear space_held_.
  if (key == Qt::Key_Space && (mods == Qt::NoModifier || event.type() == QEvent::KeyRelease)) {
    // A held key sends repeated presses and releases, which would make the cursor flicker between
    // shapes.
    if (!event.isAutoRepeat()) {
      space_held_ = event.type() == QEvent::KeyPress;
      UpdatePanCursor();
    }
    return true;
  }
  if (event.type() != QEvent::KeyPress) return false;
  if (mods == Qt::NoModifier && key == Qt::Key_0) {
    FitToDisplay();
  } else if (mods == Qt::NoModifier && key == Qt::Key_1) {
    ShowActualSize();
  } else if ((mods & Qt::ControlModifier) && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
    ZoomBy(1, KeyAnchor());
  } else if ((mods & Qt::ControlModifier) && key == Qt::Key_Minus) {
    ZoomBy(-1, KeyAnchor());
  } else {
    return false;
  }
  return true;
}

void ZelDisplayEx::UpdatePanCursor() {
  if (pan_from_) {
    setCursor(Qt::ClosedHandCursor);
  } else if (space_held_) {
    // A running pan goes before a held Space. The last branch resets only the two hand shapes, so
    // a cursor set for another purpose survives.
    setCursor(Qt::OpenHandCursor);
  } else if (cursor().shape() == Qt::OpenHandCursor || cursor().shape() == Qt::ClosedHandCursor) {
    unsetCursor();
  }
}

// --- Notes --------------------------------------------------------------------

void ZelDisplayEx::SetMarker(const std::optional<QRectF>& imageRect, bool grips) {
  // Grown by the grips, so that a marker without width or height repaints too.
  const int pad = kGripHalf + 2;
  const auto repaint = [&] {
    if (marker_) update(MarkerWidgetRect().toAlignedRect().adjusted(-pad, -pad, pad, pad));
  };
  // Called on both sides of the change, to repaint the old place and then the new one.
  repaint();
  marker_ = imageRect;
  if (marker_) *marker_ = marker_->normalized();
  marker_grips_ = grips && marker_.has_value();
  repaint();
  Relayout();
}

QRectF ZelDisplayEx::MarkerWidgetRect() const {
  if (!marker_ || PictureRect().isEmpty()) return {};
  const QPointF a = ImageToWidget(marker_->topLeft());
  const QPointF b = ImageToWidget(marker_->bottomRight());
  // std::clamp passes NaN through, so corners that are not finite are turned away before the
  // clamping below.
  if (!zel::AllFinite({a.x(), a.y(), b.x(), b.y()})) return {};
  // Keep far-away edges just outside the widget, where they are clipped, so
  // that the painter never meets huge coordinates.
  const auto clampX = [&](double x) { return std::clamp(x, -16.0, width() + 16.0); };
  const auto clampY = [&](double y) { return std::clamp(y, -16.0, height() + 16.0); };
  return QRectF(QPointF(clampX(a.x()), clampY(a.y())), QPointF(clampX(b.x()), clampY(b.y())));
}

void ZelDisplayEx::SetHint(const QString& text) {
  if (text == hint_) return;
  hint_ = text;
  // Relayout repaints a box only when it moves; a new text of the same size would otherwise leave
  // the old words on screen.
  update(hint_rect_);
  Relayout();
}

QSize ZelDisplayEx::HintSize() const {
  if (hint_.isEmpty()) return {};
  // The text wraps within the width left by margins and padding: 100 pixels leave 100 - 4 - 8 =
  // 88. At least 1 remains in a tiny widget. The height given below is so large that it does not
  // limit the text.
  const int max_width = std::max(1, width() - 2 * kNoteMargin - 2 * kNotePadX);
  const QRect text = fontMetrics().boundingRect(QRect(0, 0, max_width, 1 << 20),
                                                Qt::AlignCenter | Qt::TextWordWrap, hint_);
  return text.size() + QSize(2 * kNotePadX, 2 * kNotePadY);
}

QSize ZelDisplayEx::NoteSize(const QString& text) const {
  if (text.isEmpty()) return {};
  return fontMetrics().size(Qt::TextSingleLine, text) + QSize(2 * kNotePadX, 2 * kNotePadY);
}

// A note goes inside the display's edge, where it hides the least of the
// picture and of `avoid`.
QRect ZelDisplayEx::PlaceNote(QSize size, std::initializer_list<QRect> avoid, bool centred) const {
  const QRect area = rect().adjusted(kNoteMargin, kNoteMargin, -kNoteMargin, -kNoteMargin);
  // Clipped to the widget, so that PlaceNote weighs just the visible part of the picture.
  const QRect picture = PictureRect().toAlignedRect() & rect();
  // The span borrows the list's array, which lives until the caller's expression ends, so it may
  // be used in this call but not kept.
  return zel::PlaceNote(area, size, picture, std::span(avoid.begin(), avoid.size()), centred);
}

// Whatever this text is made from has to be in StatusKey as well, or Relayout would go on showing
// the earlier text.
QString ZelDisplayEx::MakeStatusText() const {
  if (picture_size_.isEmpty()) return {};
  // Device pixels an image pixel: 100% is 1:1 on any screen.
  const double zoom = ZoomFactor() * devicePixelRatioF();
  // Small zooms get two decimals, so that neighbouring steps stay apart: 0.0312 shows as 3.12%,
  // 0.5 as 50%.
  const QString percent = QString::number(zoom * 100.0, 'f', zoom < 0.1 ? 2 : 0) + u'%';
  return status_prefix_ + QStringLiteral("%1 x %2  %3-bit %4  %5 %6")
                              .arg(picture_size_.width())
                              .arg(picture_size_.height())
                              .arg(bit_depth_)
                              .arg(color_mode_ == ZelImage::kColor ? QStringLiteral("colour")
                                                                   : QStringLiteral("gray"))
                              .arg(IsFitted() ? QStringLiteral("Fit") : QStringLiteral("Zoom"))
                              .arg(percent);
}

void ZelDisplayEx::SetStatusPrefix(const QString& text) {
  if (text == status_prefix_) return;
  status_prefix_ = text;
  Relayout();
}

QString ZelDisplayEx::MakeMarkerText() const {
  // A marker drawn without grips gets no note.
  if (!marker_ || !marker_grips_) return {};
  const QRectF& r = *marker_;
  return QStringLiteral("Range  X: %1  Y: %2  Width: %3  Height: %4")
      .arg(r.left())
      .arg(r.top())
      .arg(r.width())
      .arg(r.height());
}

// Places the notes in order of rank: the hint first, then the marker's note clear of it, then the
// status clear of both, and the readout last. The order matters, because each later note avoids
// boxes that must already be up to date.
void ZelDisplayEx::Relayout() {
  const auto move = [this](QRect& box, const QRect& placed) {
    if (placed == box) return;
    update(box);
    box = placed;
    update(box);
  };
  const QRect marker =
      MarkerWidgetRect().toAlignedRect().adjusted(-kGripHalf, -kGripHalf, kGripHalf, kGripHalf);
  const QSize hint = HintSize();
  move(hint_rect_, hint.isEmpty() ? QRect() : PlaceNote(hint, {marker}, true));

  const QString marker_text = MakeMarkerText();
  // `move` does nothing when the box stays the same, so a changed text needs its own repaint of
  // the old box.
  if (marker_text != marker_text_) update(marker_note_rect_);
  marker_text_ = marker_text;
  const QSize marker_note = NoteSize(marker_text_);
  move(marker_note_rect_,
       marker_note.isEmpty() ? QRect() : PlaceNote(marker_note, {marker, hint_rect_}, false));

  // The status note stays in the band the picture leaves free; where there is
  // none, it shows only while the cursor is over the display. It gives way to a
  // hint (a selection runs and has notes of its own).
  // Written and measured again only when it says something new (ShowImage
  // comes often, mostly with a picture of the same kind).
  const StatusKey key{picture_size_, bit_depth_, color_mode_,
                      ZoomFactor(),  IsFitted(), status_prefix_, devicePixelRatioF()};
  // The font is not part of the key although the measured size depends on it; changeEvent clears
  // the key for that.
  if (!status_key_ || !(*status_key_ == key)) {
    status_key_ = key;
    status_measured_ = MakeStatusText();
    status_size_ = NoteSize(status_measured_);
  }
  // Works on a copy, so that hiding the note keeps the measured text and size for when it shows
  // again.
  QString status = status_measured_;
  QRect status_box;
  if (!status_size_.isEmpty()) {
    status_box = PlaceNote(status_size_, {marker, hint_rect_, marker_note_rect_}, false);
    const QRect picture = PictureRect().toAlignedRect();
    if ((status_box.intersects(picture) && !hover_) || !hint_.isEmpty()) {
      status.clear();
      status_box = QRect();
    }
  }
  if (status != status_text_) update(status_rect_);
  status_text_ = status;
  move(status_rect_, status_box);
  UpdateReadout();
}

void ZelDisplayEx::UpdateReadout() {
  QString text;
  QRect box;
  const QRectF placed = PictureRect();
  // Only a cursor over the picture has a pixel: a drag held beyond the display
  // reports positions that map far outside any int.
  if (hover_ && placed.contains(*hover_) && QRectF(rect()).contains(*hover_)) {
    const QPointF at = WidgetToImage(*hover_);
    // Rounds down, not towards zero: 12.7 is pixel 12, and -0.3 becomes -1, which ReadoutFor turns
    // away, where a plain cast would give pixel 0.
    const QPoint pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
    text = ReadoutFor(PictureView(), pixel);
  }
  if (!text.isEmpty()) {
    const QSize size = NoteSize(text);
    const QPoint cursor = hover_->toPoint();
    const QRect keep_clear(cursor - QPoint(kCursorClearance, kCursorClearance),
                           QSize(2 * kCursorClearance, 2 * kCursorClearance));
    // Clear of the cursor, and of the other notes when it can be.
    box = PlaceNote(size, {keep_clear, hint_rect_, marker_note_rect_, status_rect_}, false);
    // The first try weighs all the boxes together and may settle on a place under the cursor; the
    // second avoids the cursor alone and may cover another note.
    if (box.intersects(keep_clear)) box = PlaceNote(size, {keep_clear}, false);
  }
  // Moves within one image pixel mostly leave text and box alike, and then nothing is repainted.
  if (text != readout_text_ || box != readout_rect_) {
    update(readout_rect_);
    readout_text_ = text;
    readout_rect_ = box;
    update(readout_rect_);
  }
}

// --- Painting -------------------------------------------------------------------

void ZelDisplayEx::PaintPicture(QPainter& painter, const QRegion& exposed) {
  const double ratio = devicePixelRatioF();
  const zel::ScreenPart view = zoom_
                                   ? zel::ZoomedPart(picture_size_, *zoom_, origin_, size(), ratio)
                                   : zel::FittedPart(picture_size_, FitRect(), ratio);
  QRect drawn;  // widget pixels covered by the picture's part on screen
  // An empty result, as when no memory was found for the pixels, leaves the whole exposed region
  // to the background fill below.
  if (!view.device.isEmpty()) drawn = DrawPart(painter, view, exposed, ratio);
  QRegion background = exposed;
  if (!drawn.isEmpty()) background -= QRegion(drawn);
  for (const QRect& part : background) painter.fillRect(part, BackgroundColor());
}

QRect ZelDisplayEx::DrawPart(QPainter& painter, const zel::ScreenPart& view, const QRegion& exposed,
                             double ratio) {
  // Turns view indices into widget pixels, rounded outwards: at ratio 1.5, index 300 lies 200
  // widget pixels from view.at.
  const auto to_widget = [&](const QRect& r) {
    return QRectF(view.at + QPointF(r.topLeft()) / ratio, QSizeF(r.size()) / ratio).toAlignedRect();
  };
  if (!zel::ViewCache::Keeps(view.device)) {
    // Only the exposed part, each time.
    const QRectF wanted =
        QRectF(exposed.boundingRect().translated(-view.at)).adjusted(-1, -1, 1, 1);
    // The exposed area, grown by a widget pixel on each side against rounding gaps, is turned into
    // device pixels and cut to the indices the view has.
    const QRect part =
        view.device & QRectF(wanted.topLeft() * ratio, wanted.size() * ratio).toAlignedRect();
    if (part.isEmpty()) return {};
    const QPixmap pixmap = MakePart(view, part, ratio);
    if (pixmap.isNull()) return {};
    painter.drawPixmap(view.at + QPointF(part.topLeft()) / ratio, pixmap);
    return to_widget(part);
  }
  const zel::ViewCache::Part* kept = cache_->Current(IsFitted(), ratio);
  if (kept == nullptr) {
    QPixmap pixmap = MakePart(view, view.device, ratio);
    if (pixmap.isNull()) return {};
    // A part that could not be made is not kept, so the next paint tries again. The pointer leads
    // into the cache and holds only until that changes; it is not used beyond this paint.
    kept = &cache_->Keep(std::move(pixmap), view.device.topLeft(), IsFitted(), ratio);
  }
  painter.drawPixmap(view.at + QPointF(kept->at) / ratio, kept->pixmap);
  // QPixmap::size counts device pixels whatever its ratio, the same unit as kept->at.
  return to_widget(QRect(kept->at, kept->pixmap.size()));
}

QPixmap ZelDisplayEx::MakePart(const zel::ScreenPart& view, const QRect& part, double ratio) const {
  const zel::ImageView source = PictureView();
  if (source.Empty()) return {};
  // The format follows the source's channels, since the sampler needs the same count on both
  // sides.
  QImage out(part.size(), source.channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
  if (out.isNull()) return {};
  zel::ViewAxis x = view.x;
  zel::ViewAxis y = view.y;
  // Starting at the part's own view indices makes it sample the same source positions as the whole
  // view would, so separately made parts join without a seam.
  x.first = part.x();
  y.first = part.y();
  zel::ResampleView(source,
                    zel::MutableImageView{out.bits(), out.bytesPerLine(), out.width(), out.height(),
                                          source.channels},
                    x, y, view.reduced ? zel::ViewSampler::kArea : zel::ViewSampler::kNearest);
  QPixmap pixmap = QPixmap::fromImage(std::move(out));
  // With this set, a pixmap 600 pixels wide at ratio 2 is drawn 300 widget pixels wide, one of its
  // pixels to a device pixel.
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

// Later layers cover earlier ones, so the picture comes first and the readout lies over the other
// notes.
void ZelDisplayEx::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  PaintPicture(painter, event->region());
  PaintMarker(painter);
  PaintNote(painter, hint_rect_, hint_);
  PaintNote(painter, marker_note_rect_, marker_text_);
  PaintNote(painter, status_rect_, status_text_);
  PaintNote(painter, readout_rect_, readout_text_);
  PaintFocusFrame(painter);
}

void ZelDisplayEx::PaintMarker(QPainter& painter) const {
  QRectF box = MarkerWidgetRect();
  // isNull needs both width and height to be zero, so a range that is flat along one axis is still
  // drawn, as a line.
  if (!marker_ || box.isNull()) return;
  // Lines and grips on the widget's edge are drawn just inside it, so that a
  // range reaching the edge of a picture that fills the display stays seen.
  const auto inside = [](double v, double last) { return std::clamp(v, 0.0, std::max(0.0, last)); };
  // In a widget 640 pixels wide, an edge at 640 moves to 639, the last column that can be seen.
  box = QRectF(QPointF(inside(box.left(), width() - 1.0), inside(box.top(), height() - 1.0)),
               QPointF(inside(box.right(), width() - 1.0), inside(box.bottom(), height() - 1.0)));
  // A dashed white line over a solid black one shows on any picture.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawRect(box);
  QPen dashes(Qt::white, 1, Qt::DashLine);
  painter.setPen(dashes);
  painter.drawRect(box);
  if (marker_grips_) {
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    const QPointF centre = box.center();
    // The one-pixel outline adds a pixel to this side of 6. In a width of 640 the left side is
    // therefore held to 640 - 1 - 6 = 633, and the outline ends at 639.
    const double grip = 2 * kGripHalf;
    for (const QPointF at :
         {box.topLeft(), QPointF(centre.x(), box.top()), box.topRight(),
          QPointF(box.right(), centre.y()), box.bottomRight(), QPointF(centre.x(), box.bottom()),
          box.bottomLeft(), QPointF(box.left(), centre.y())}) {
      // A grip is whole even where its point is on the widget's edge.
      const double left = std::clamp(at.x() - kGripHalf, 0.0, std::max(0.0, width() - 1.0 - grip));
      const double top = std::clamp(at.y() - kGripHalf, 0.0, std::max(0.0, height() - 1.0 - grip));
      painter.drawRect(QRectF(left, top, grip, grip));
    }
  }
  painter.restore();
}

void ZelDisplayEx::PaintNote(QPainter& painter, const QRect& box, const QString& text) const {
  if (text.isEmpty() || box.isEmpty()) return;
  painter.fillRect(box, QColor(0, 0, 0, 176));
  painter.setPen(Qt::white);
  // The flags and padding match those of HintSize, so a hint wraps here as it was measured.
  painter.drawText(box.adjusted(kNotePadX, kNotePadY, -kNotePadX, -kNotePadY),
                   Qt::AlignCenter | Qt::TextWordWrap, text);
}

void ZelDisplayEx::PaintFocusFrame(QPainter& painter) const {
  if (!hasFocus()) return;
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.rect = rect().adjusted(1, 1, -1, -1);
  option.backgroundColor = BackgroundColor();
  // Some styles tint the whole rectangle; the picture inside stays as it is.
  painter.save();
  painter.setClipRegion(QRegion(rect()) -
                        QRegion(rect().adjusted(kFocusBand, kFocusBand, -kFocusBand, -kFocusBand)));
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  painter.restore();
}

// --- Events -----------------------------------------------------------------------

void ZelDisplayEx::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cache_->Clear();
  // Runs before Relayout, which places the notes around the picture's new position. The zoom
  // factor stays, and no viewChanged is emitted here.
  ClampView();
  update();
  Relayout();
}

void ZelDisplayEx::mousePressEvent(QMouseEvent* event) {
  const bool pan =
      event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && space_held_);
  if (!pan) {
    QWidget::mousePressEvent(event);
    return;
  }
  pan_from_ = event->position();
  UpdatePanCursor();
  event->accept();
}

void ZelDisplayEx::mouseMoveEvent(QMouseEvent* event) {
  // The first move after the cursor was away can bring up the status note, which needs a full
  // layout; later moves change just the readout.
  const bool entered = !hover_;
  hover_ = event->position();
  if (pan_from_) {
    const QPointF delta = event->position() - *pan_from_;
    // The start moves along even when the clamp stops the picture, so dragging back moves it at
    // once instead of first making up the overshoot.
    pan_from_ = event->position();
    Pan(delta);
  }
  if (entered) {
    Relayout();
  } else {
    UpdateReadout();
  }
  event->accept();
}

void ZelDisplayEx::mouseReleaseEvent(QMouseEvent* event) {
  // Either button ends the pan, because it may have begun with the middle button or with Space and
  // the left one.
  if (pan_from_ && (event->button() == Qt::MiddleButton || event->button() == Qt::LeftButton)) {
    pan_from_.reset();
    UpdatePanCursor();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void ZelDisplayEx::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // Some platforms report the wheel as horizontal while Alt is held, so that axis serves when the
  // vertical one is zero.
  const int notches = delta.y() != 0 ? delta.y() : delta.x();
  if (notches == 0 || picture_size_.isEmpty()) {
    // An ignored event goes on to the parent widget, which may scroll with it.
    event->ignore();
    return;
  }
  // A usual wheel notch is 120 units; a finer device sending 60 zooms by half a step.
  ZoomBy(notches / 120.0, event->position());
  event->accept();
}

void ZelDisplayEx::keyPressEvent(QKeyEvent* event) {
  if (!HandleViewKey(*event)) QWidget::keyPressEvent(event);
}

void ZelDisplayEx::keyReleaseEvent(QKeyEvent* event) {
  if (!HandleViewKey(*event)) QWidget::keyReleaseEvent(event);
}

void ZelDisplayEx::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void ZelDisplayEx::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // The release of Space would go to the widget that has the focus now, and the flag would stay
  // set.
  space_held_ = false;
  UpdatePanCursor();
  update();
}

void ZelDisplayEx::leaveEvent(QEvent* event) {
  hover_.reset();
  // Takes the readout away, and the status note too where it lies over the picture.
  Relayout();
  QWidget::leaveEvent(event);
}

void ZelDisplayEx::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The status text stays the same in a new font but its size does not, so it has to be measured
    // again.
    status_key_.reset();
    Relayout();
  }
}
