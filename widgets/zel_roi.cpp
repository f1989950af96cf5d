#include <zel/zel_roi.h>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <zel/zel_roi_geometry.h>

namespace {

using zel::Grip;
using zel::Normalized;

// Input that widgets other than the display never receive during a selection.
bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

}  // namespace

// One running selection: the display's state while it runs, the drag in
// progress and the application-wide input filter. It lives on SelectRegion's
// stack, so it outlives neither the call nor, through the QPointers, the
// display and window it watches.
class ZelROI::Session : public QObject {
 public:
  Session(ZelDisplayEx& display, const ZelRect& start, bool keepAccepted, const QString& hint)
      : display_(&display),
        window_(display.window()),
        previous_focus_(QApplication::focusWidget()),
        had_cursor_(display.testAttribute(Qt::WA_SetCursor)),
        previous_cursor_(display.cursor()),
        keep_accepted_(keepAccepted),
        rect_(Normalized(start)),
        has_rect_(zel::AllFinite(start)) {
    // The display's destructor announces itself while it is still whole.
    connect(&display, &ZelDisplayEx::aboutToBeDestroyed, this, [this] {
      display_ = nullptr;
      Finish(false);
    });
    display.SetHint(hint);
    ShowRect();
    UpdateHoverCursor(display.mapFromGlobal(QCursor::pos()));
    display.setFocus(Qt::OtherFocusReason);
    qApp->installEventFilter(this);
    // A press on another widget is dropped here, but Qt gives that widget the
    // focus before any filter sees the press: take it back at once, so that
    // the keys keep reaching the selection.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (!finished_ && display_ != nullptr && now != nullptr && now != display_ &&
          now->window() == display_->window()) {
        display_->setFocus(Qt::OtherFocusReason);
      }
    });
  }

  ~Session() override { Finish(false); }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the local event loop until the selection ends; true when accepted.
  bool Run() {
    if (!finished_) loop_.exec();
    Finish(false);  // the loop also ends when the application quits
    return accepted_;
  }

  // Ends the selection at once: input flows again from here on, even before
  // the loop returns (a close handler may open a dialog, for instance).
  void Finish(bool accepted) {
    if (finished_) return;
    finished_ = true;
    accepted_ = accepted && has_rect_;
    qApp->removeEventFilter(this);
    if (display_ != nullptr) {
      display_->SetHint(QString());
      if (accepted_ && keep_accepted_) {
        display_->SetMarker(ImageRect(), false);
      } else {
        display_->SetMarker(std::nullopt);
      }
      if (had_cursor_) {
        display_->setCursor(previous_cursor_);
      } else {
        display_->unsetCursor();
      }
    }
    if (previous_focus_ != nullptr && previous_focus_ != display_) {
      previous_focus_->setFocus(Qt::OtherFocusReason);
    }
    loop_.exit(0);
  }

  void SetRect(const ZelRect& rect) {
    rect_ = Normalized(rect);
    has_rect_ = zel::AllFinite(rect);
    drag_.grip = Grip::kNone;
    ShowRect();
  }

  const ZelRect& Rect() const { return rect_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && watched == window_) {
      Finish(false);
      return false;  // the window closes as it would
    }
    if (!IsInput(type)) return false;
    if (!watched->isWidgetType()) {
      // Windows hand their input on to widgets, where it is sorted; shortcuts
      // go to actions and shortcut objects, which get none.
      return type == QEvent::Shortcut;
    }
    auto* const widget = static_cast<QWidget*>(watched);
    if (display_ == nullptr) return true;
    if (widget != display_ && !display_->isAncestorOf(widget)) {
      // Keys go to the selection whichever widget of its window they reach.
      const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease ||
                       type == QEvent::ShortcutOverride;
      if (key && widget->window() == display_->window()) return DisplayEvent(event);
      return true;
    }
    return DisplayEvent(event);
  }

 private:
  // Input to the display. True when it is used up here.
  bool DisplayEvent(QEvent* event) {
    switch (event->type()) {
      case QEvent::Wheel:
        return false;  // the display zooms
      case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The display pans with the middle button, or the left one with Space held.
        if (mouse->button() == Qt::MiddleButton ||
            (mouse->button() == Qt::LeftButton && display_ != nullptr && display_->PanKeyHeld())) {
          drag_.grip = Grip::kNone;
          return false;
        }
        if (mouse->button() == Qt::RightButton) {
          Finish(false);
        } else if (mouse->button() == Qt::LeftButton) {
          Press(mouse->position());
        }
        return true;
      }
      case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (drag_.grip != Grip::kNone && (mouse->buttons() & Qt::LeftButton)) {
          Drag(mouse->position());
        } else {
          drag_.grip = Grip::kNone;
          UpdateHoverCursor(mouse->position());
        }
        return false;  // the readout follows the cursor too
      }
      case QEvent::MouseButtonRelease:
        if (display_ != nullptr && display_->IsPanning()) return false;
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          drag_.grip = Grip::kNone;
          UpdateHoverCursor(static_cast<QMouseEvent*>(event)->position());
        }
        return true;
      case QEvent::MouseButtonDblClick: {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton) Finish(true);
        if (button == Qt::RightButton) Finish(false);
        return true;
      }
      case QEvent::KeyPress: {
        const auto* key_event = static_cast<QKeyEvent*>(event);
        const int key = key_event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
          Finish(true);
        } else if (key == Qt::Key_Escape) {
          Finish(false);
        } else if (!StepByKey(*key_event) && display_ != nullptr) {
          display_->HandleViewKey(*key_event);
        }
        return true;  // no other key acts, Tab included
      }
      case QEvent::KeyRelease:
        if (display_ != nullptr) display_->HandleViewKey(*static_cast<QKeyEvent*>(event));
        return true;
      case QEvent::ShortcutOverride:
        // Accepted, the key comes to the display as a key press and starts no shortcut.
        event->accept();
        return true;
      default:
        return true;
    }
  }

  // Arrows move the rectangle by a pixel (ten with Shift); with Ctrl they move
  // its right or bottom edge instead, changing its size.
  bool StepByKey(const QKeyEvent& event) {
    int dx = 0;
    int dy = 0;
    switch (event.key()) {
      case Qt::Key_Left:
        dx = -1;
        break;
      case Qt::Key_Right:
        dx = 1;
        break;
      case Qt::Key_Up:
        dy = -1;
        break;
      case Qt::Key_Down:
        dy = 1;
        break;
      default:
        return false;
    }
    if (!has_rect_ || display_ == nullptr) return true;
    const Qt::KeyboardModifiers mods = event.modifiers();
    const int step = (mods & Qt::ShiftModifier) ? 10 : 1;
    rect_ = zel::KeyStep(rect_, dx * step, dy * step, (mods & Qt::ControlModifier) != 0,
                         display_->PictureSize());
    drag_.grip = Grip::kNone;
    ShowRect();
    return true;
  }

  std::optional<QRectF> ImageRect() const {
    if (!has_rect_) return std::nullopt;
    return QRectF(QPointF(rect_.StartX, rect_.StartY), QPointF(rect_.EndX, rect_.EndY));
  }

  void ShowRect() {
    if (display_ != nullptr) display_->SetMarker(ImageRect(), true);
  }

  Grip HitTest(const QPointF& at) const {
    if (!has_rect_ || display_ == nullptr) return Grip::kNew;
    return zel::HitTest(display_->ImageToWidget(QPointF(rect_.StartX, rect_.StartY)),
                        display_->ImageToWidget(QPointF(rect_.EndX, rect_.EndY)), at);
  }

  void UpdateHoverCursor(const QPointF& at) {
    // While the view pans, the display shows its hand.
    if (display_ == nullptr || display_->IsPanning() || display_->PanKeyHeld()) return;
    display_->setCursor(zel::CursorFor(HitTest(at)));
  }

  void Press(const QPointF& at) {
    if (display_ == nullptr) return;
    drag_ = zel::StartDrag(HitTest(at), rect_, at, display_->WidgetToImage(at));
  }

  void Drag(const QPointF& at) {
    if (display_ == nullptr) return;
    const std::optional<ZelRect> next =
        zel::Drag(drag_, at, display_->WidgetToImage(at), display_->PictureSize());
    if (!next) return;
    rect_ = *next;
    has_rect_ = true;
    ShowRect();
  }

  QPointer<ZelDisplayEx> display_;
  const QPointer<QWidget> window_;
  const QPointer<QWidget> previous_focus_;
  const bool had_cursor_;
  const QCursor previous_cursor_;
  const bool keep_accepted_;
  QEventLoop loop_;
  bool finished_ = false;
  bool accepted_ = false;

  ZelRect rect_;  // normalised, image pixels
  bool has_rect_;

  zel::DragState drag_;  // what the left button holds
};

ZelROI::ZelROI(ZelDisplayEx& display, QObject* parent) : QObject(parent), display_(&display) {}

ZelROI::~ZelROI() {
  if (session_ != nullptr) session_->Finish(false);
}

void ZelROI::SetRect(const ZelRect& rect) {
  rect_ = Normalized(rect);
  if (session_ != nullptr) session_->SetRect(rect);
}

void ZelROI::GetRect(ZelRect& rect) const { rect = rect_; }

void ZelROI::SetSelectFlag(bool flag) {
  select_flag_ = flag;
  if (!flag && marker_left_) {
    marker_left_ = false;
    if (display_ != nullptr && session_ == nullptr) display_->SetMarker(std::nullopt);
  }
}

void ZelROI::SelectRegion(const ZelImage& image, int32_t& result) {
  result = 0;
  if (session_ != nullptr) return;
  region_state_ = 0;
  ZelDisplayEx* const display = display_.data();
  if (display != nullptr && marker_left_) display->SetMarker(std::nullopt);
  marker_left_ = false;
  if (display == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
      !display->isVisible()) {
    return;
  }
  if (display->PictureSize() != QSize(image.Width(), image.Height())) display->ShowImage(image);
  if (display->PictureRect().isEmpty()) return;

  const QPointer<ZelROI> self(this);
  Session session(*display, rect_, select_flag_, hint_);
  session_ = &session;
  emit selectionStarted();
  const bool accepted = session.Run();
  // A handler run inside the loop may have destroyed this selector.
  if (self == nullptr) return;
  session_ = nullptr;
  if (accepted) {
    rect_ = session.Rect();
    region_state_ = 1;
    result = 1;
    marker_left_ = select_flag_;
  }
  emit selectionFinished();
}
