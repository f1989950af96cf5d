#include <zel/zel_display_ex.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <span>

#include <zel/zel_affine_engine.h>
#include <zel/zel_display_geometry.h>
#include <zel/zel_geometry.h>
#include <zel/zel_twips.h>

namespace {

// A scaled picture larger than this is not cached: the painter scales the
// exposed part on each paint instead (a display far larger than any screen).
constexpr int64_t kMaxCachedPixels = int64_t{1} << 26;
// Gap between a note and the display's edge, and padding inside its box.
constexpr int kNoteMargin = 2;
constexpr int kNotePadX = 4;
constexpr int kNotePadY = 2;
// Half the size of a marker grip, and the area kept free around the cursor.
constexpr int kGripHalf = 3;
constexpr int kCursorClearance = 20;

float Sanitized(float twips, bool nonNegative) {
  if (std::isnan(twips)) return 0.0f;
  if (nonNegative && twips < 0.0f) return 0.0f;
  return twips;
}

}  // namespace

ZelDisplayEx::ZelDisplayEx(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

ZelDisplayEx::~ZelDisplayEx() { emit aboutToBeDestroyed(); }

void ZelDisplayEx::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  Place();
  SetMarker(std::nullopt);
  SetHint(QString());
  update();
}

void ZelDisplayEx::ShowImage(const ZelImage& image) {
  ++show_count_;
  scaled_ = QPixmap();
  const int width = image.Width();
  const int height = image.Height();
  if (width <= 0 || height <= 0 || image.Data() == nullptr) {
    picture_ = QImage();
  } else {
    const bool color = image.Channels() == 3;
    const QImage::Format format = color ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
    // Reuse the buffer when the size and format stay; bits() detaches it from
    // any copy a caller kept, so that copy keeps the earlier picture.
    if (picture_.size() != QSize(width, height) || picture_.format() != format) {
      picture_ = QImage(width, height, format);
    }
    if (picture_.isNull()) {
      qWarning("ZelDisplayEx: no memory for a %d x %d picture", width, height);
    } else {
      uint8_t* bits = picture_.bits();
      const std::ptrdiff_t line = picture_.bytesPerLine();
      for (int y = 0; y < height; ++y) {
        const uint8_t* in = image.Row(y);
        uint8_t* out = bits + y * line;
        if (!color) {
          std::memcpy(out, in, static_cast<std::size_t>(width));
          continue;
        }
        // B, G, R in the image; R, G, B in the picture.
        for (int x = 0; x < width; ++x) {
          out[3 * x] = in[3 * x + 2];
          out[3 * x + 1] = in[3 * x + 1];
          out[3 * x + 2] = in[3 * x];
        }
      }
    }
  }
  update();
  Relayout();
}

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

QRect ZelDisplayEx::FitRect() const { return zel::FitRect(picture_.size(), size()); }

QPointF ZelDisplayEx::WidgetToImage(const QPointF& p) const {
  return zel::WidgetToImage(FitRect(), picture_.size(), p);
}

QPointF ZelDisplayEx::ImageToWidget(const QPointF& p) const {
  return zel::ImageToWidget(FitRect(), picture_.size(), p);
}

QString ZelDisplayEx::ReadoutFor(const QImage& picture, QPoint pixel) {
  if (!picture.valid(pixel)) return {};
  const uint8_t* at = picture.constScanLine(pixel.y());
  const QString where = QStringLiteral("X: %1  Y: %2  ").arg(pixel.x()).arg(pixel.y());
  if (picture.format() == QImage::Format_Grayscale8) {
    return where + QStringLiteral("Gray: %1").arg(at[pixel.x()]);
  }
  const uint8_t* rgb = at + 3 * pixel.x();
  return where + QStringLiteral("B,G,R: %1, %2, %3").arg(rgb[2]).arg(rgb[1]).arg(rgb[0]);
}

void ZelDisplayEx::SetMarker(const std::optional<QRectF>& imageRect, bool grips) {
  // Grown by the grips, so that a marker without width or height repaints too.
  const int pad = kGripHalf + 2;
  const auto repaint = [&] {
    if (marker_) update(MarkerWidgetRect().toAlignedRect().adjusted(-pad, -pad, pad, pad));
  };
  repaint();
  marker_ = imageRect;
  if (marker_) *marker_ = marker_->normalized();
  marker_grips_ = grips && marker_.has_value();
  repaint();
  Relayout();
}

QRectF ZelDisplayEx::MarkerWidgetRect() const {
  if (!marker_ || FitRect().isEmpty()) return {};
  const QPointF a = ImageToWidget(marker_->topLeft());
  const QPointF b = ImageToWidget(marker_->bottomRight());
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
  update(hint_rect_);
  Relayout();
}

QSize ZelDisplayEx::HintSize() const {
  if (hint_.isEmpty()) return {};
  const int max_width = std::max(1, width() - 2 * kNoteMargin - 2 * kNotePadX);
  const QRect text = fontMetrics().boundingRect(QRect(0, 0, max_width, 1 << 20),
                                                Qt::AlignCenter | Qt::TextWordWrap, hint_);
  return text.size() + QSize(2 * kNotePadX, 2 * kNotePadY);
}

// A note goes inside the display's edge, where it hides the least of the
// picture and of `avoid`.
QRect ZelDisplayEx::PlaceNote(QSize size, std::initializer_list<QRect> avoid, bool centred) const {
  const QRect area = rect().adjusted(kNoteMargin, kNoteMargin, -kNoteMargin, -kNoteMargin);
  return zel::PlaceNote(area, size, FitRect(), std::span(avoid.begin(), avoid.size()), centred);
}

void ZelDisplayEx::Relayout() {
  const QSize size = HintSize();
  const QRect marker =
      MarkerWidgetRect().toAlignedRect().adjusted(-kGripHalf, -kGripHalf, kGripHalf, kGripHalf);
  const QRect placed = size.isEmpty() ? QRect() : PlaceNote(size, {marker}, true);
  if (placed != hint_rect_) {
    update(hint_rect_);
    hint_rect_ = placed;
    update(hint_rect_);
  }
  UpdateReadout();
}

void ZelDisplayEx::UpdateReadout() {
  QString text;
  QRect box;
  const QRect fit = FitRect();
  // Only a cursor over the picture has a pixel: a drag held beyond the display
  // reports positions that map far outside any int.
  if (hover_ && QRectF(fit).contains(*hover_)) {
    const QPointF at = WidgetToImage(*hover_);
    const QPoint pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
    text = ReadoutFor(picture_, pixel);
  }
  if (!text.isEmpty()) {
    const QSize size =
        fontMetrics().size(Qt::TextSingleLine, text) + QSize(2 * kNotePadX, 2 * kNotePadY);
    const QPoint cursor = hover_->toPoint();
    const QRect keep_clear(cursor - QPoint(kCursorClearance, kCursorClearance),
                           QSize(2 * kCursorClearance, 2 * kCursorClearance));
    // Clear of the cursor, and of the hint when it can be.
    box = PlaceNote(size, {keep_clear, hint_rect_}, false);
    if (box.intersects(keep_clear)) box = PlaceNote(size, {keep_clear}, false);
  }
  if (text != readout_text_ || box != readout_rect_) {
    update(readout_rect_);
    readout_text_ = text;
    readout_rect_ = box;
    update(readout_rect_);
  }
}

bool ZelDisplayEx::EnsureScaled(const QRect& target) {
  const qreal ratio = devicePixelRatioF();
  const QSize device(std::max(1, qRound(target.width() * ratio)),
                     std::max(1, qRound(target.height() * ratio)));
  if (!scaled_.isNull() && scaled_.size() == device) return true;
  scaled_ = QPixmap();
  if (int64_t{device.width()} * device.height() > kMaxCachedPixels) return false;
  QImage out(device, picture_.format());
  if (out.isNull()) return false;
  const int channels = picture_.format() == QImage::Format_RGB888 ? 3 : 1;
  const zel::ImageView source{picture_.constBits(), picture_.bytesPerLine(), picture_.width(),
                              picture_.height(), channels};
  const zel::MutableImageView destination{out.bits(), out.bytesPerLine(), out.width(), out.height(),
                                          channels};
  // Area averaging when the picture shrinks both ways, crisp blocks otherwise.
  const bool reduced = device.width() <= picture_.width() && device.height() <= picture_.height();
  zel::affine::Warp(source, destination,
                    zel::affine::FitMap(source.width, source.height, out.width(), out.height()),
                    zel::affine::Outside::kZero,
                    reduced ? zel::affine::Sampler::kArea : zel::affine::Sampler::kNearest);
  scaled_ = QPixmap::fromImage(std::move(out));
  scaled_.setDevicePixelRatio(ratio);
  return !scaled_.isNull();
}

void ZelDisplayEx::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect fit = FitRect();
  QRegion background = event->region();
  if (!fit.isEmpty()) background -= QRegion(fit);
  for (const QRect& part : background) painter.fillRect(part, BackgroundColor());
  if (!fit.isEmpty() && event->region().intersects(fit)) {
    if (EnsureScaled(fit)) {
      painter.drawPixmap(fit.topLeft(), scaled_);
    } else {
      painter.drawImage(QRectF(fit), picture_);
    }
  }
  PaintMarker(painter);
  PaintNote(painter, hint_rect_, hint_);
  PaintNote(painter, readout_rect_, readout_text_);
}

void ZelDisplayEx::PaintMarker(QPainter& painter) const {
  const QRectF box = MarkerWidgetRect();
  if (!marker_ || box.isNull()) return;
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
    for (const QPointF at :
         {box.topLeft(), QPointF(centre.x(), box.top()), box.topRight(),
          QPointF(box.right(), centre.y()), box.bottomRight(), QPointF(centre.x(), box.bottom()),
          box.bottomLeft(), QPointF(box.left(), centre.y())}) {
      painter.drawRect(
          QRectF(at.x() - kGripHalf, at.y() - kGripHalf, 2 * kGripHalf, 2 * kGripHalf));
    }
  }
  painter.restore();
}

void ZelDisplayEx::PaintNote(QPainter& painter, const QRect& box, const QString& text) const {
  if (text.isEmpty() || box.isEmpty()) return;
  painter.fillRect(box, QColor(0, 0, 0, 176));
  painter.setPen(Qt::white);
  painter.drawText(box.adjusted(kNotePadX, kNotePadY, -kNotePadX, -kNotePadY),
                   Qt::AlignCenter | Qt::TextWordWrap, text);
}

void ZelDisplayEx::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
  Relayout();
}

void ZelDisplayEx::mouseMoveEvent(QMouseEvent* event) {
  hover_ = event->position();
  UpdateReadout();
  event->accept();
}

void ZelDisplayEx::leaveEvent(QEvent* event) {
  hover_.reset();
  UpdateReadout();
  QWidget::leaveEvent(event);
}

void ZelDisplayEx::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) Relayout();
}
