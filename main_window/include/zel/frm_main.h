/// @file
/// frmMain: the start-up window. It owns the imaging components, runs the
/// start-up sequence, keeps the display sized to the window and hosts the
/// eight command handlers.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include <zel/undo_history.h>
#include <zel/undo_recorder.h>
#include <zel/zel_affine.h>
#include <zel/zel_file_access.h>
#include <zel/zel_image.h>
#include <zel/zel_result.h>
#include <zel/zel_video.h>

class DriveProvider;
class LiveView;
class QAction;
class QPushButton;
class UserInterface;
class ZelDisplayEx;
class ZelROI;
class frmFileLoad;
class frmFileSave;
class frmSelectVideoConfFile;
class WindowFrame;

/// Where the window finds what lies outside it. The defaults are the program's.
struct frmMainEnvironment {
  UserInterface* ui = nullptr;            ///< required
  const DriveProvider* drives = nullptr;  ///< null: the machine's own volumes
  QString programFolder;                  ///< empty: the folder of the running executable
  QString videoConfFolder;                ///< empty: the fixed configuration folder
};

/// What the start-up is given from outside the window, the command line.
struct frmMainStart {
  /// A picture file to show, read as Load Image reads it once the event loop
  /// runs (so with the window on the screen). With a picture and no
  /// configuration file the start-up shows no camera dialog and opens no camera.
  QString picture;
  /// A video configuration file to open without the dialog. With a picture
  /// too, the camera is opened for Grab and its first frame, which only shows
  /// that the camera works, goes to the scratch image: the picture stays.
  QString videoConfFile;
};

/// The display's new size in twips after a resize, or nothing when the window
/// is minimized. Single-precision arithmetic; a size below zero gives zero.
struct DisplaySize {
  /// Width in twips.
  float width = 0.0f;
  /// Height in twips.
  float height = 0.0f;
};
/// The display's size for a window of `outerWidth` x `outerHeight` twips in `state`, with the
/// display at (`displayLeft`, `displayTop`).
std::optional<DisplaySize> ComputeDisplaySize(Qt::WindowStates state, float displayLeft,
                                              float displayTop, float outerWidth,
                                              float outerHeight);

/// What the range zoom does with a marked range on a picture of width x height:
/// the range with its corners ordered, the shift that brings its corner to the
/// origin and the zoom factors that make it fill the picture. Nothing when the
/// range has no width or no height, so no factor exists.
struct RangeZoomPlan {
  /// The marked range, corners ordered.
  ZelRect range;
  /// The shift that brings the range's first corner to the origin.
  ZelVector amount;
  /// Zoom factor along X.
  double factorX = 0.0;
  /// Zoom factor along Y.
  double factorY = 0.0;
};
/// The range zoom's plan for `marked` on a `width` x `height` picture; nothing for an empty range.
std::optional<RangeZoomPlan> PlanRangeZoom(const ZelRect& marked, int32_t width, int32_t height);

/// The range a range zoom starts from: (100, 100)-(200, 200), fitted inside a
/// picture smaller than 200 pixels along an axis. Along such an axis the range
/// keeps its 100 pixels and ends at the picture's edge, or covers the whole axis
/// when the picture is narrower than that.
ZelRect RangeZoomStartRange(int32_t width, int32_t height);

/// True when `image` is large enough for a busy cursor while a command runs.
bool IsLargePicture(const ZelImage& image);
/// True when the BMP file at `path` declares a picture large enough for a busy
/// cursor while it loads, by the size its header gives; false when the file
/// cannot be read or is no BMP.
bool IsLargePictureFile(const QString& path);

/// The code the "Reading failure" box shows for a failed zel::Read: that of
/// ZelFileAccess for the same cause (2 cannot open, 3 no known format, 4
/// unsupported, 5 damaged, 6 too large), so a PNG and a BMP tell alike.
int32_t ReadingFailureCode(zel::ErrorCode code);

/// The second line of the camera warnings: the configuration file and the
/// component's reason for `code`, with the device's own words when it gave any.
QString CameraFailureDetails(const QString& configFile, int32_t code, const std::string& detail);

/// The main window: the display, the eight buttons and their handlers.
class frmMain : public QWidget {
  Q_OBJECT

 public:
  /// The window, using what `environment` provides.
  explicit frmMain(const frmMainEnvironment& environment, QWidget* parent = nullptr);
  ~frmMain() override;

  /// The start-up sequence; run once before the window is first shown.
  void Load();
  /// The start-up sequence with what the command line gave: the camera dialog
  /// only when neither a picture nor a configuration file is given.
  void Load(const frmMainStart& start);
  /// Sizes the display to the window.
  void Resize();
  /// Closes the camera when it is in use.
  void Unload();

  /// Grab: takes a frame from the camera and shows it.
  void cmdGrab_Click();
  /// Load Image: reads a BMP file chosen in the load dialog.
  void cmdLoadImage_Click();
  /// Save Image: writes the picture to a BMP file chosen in the save dialog.
  void cmdSaveImage_Click();
  /// Zoom*2: enlarges the top-left quarter over the picture.
  void cmdEnlarge_Click();
  /// Zoom*1/2: lays four half-size copies side by side.
  void cmdReduction_Click();
  /// Specified Range Zoom: a range the user marks fills the picture.
  void cmdAreaEnlarge_Click();
  /// Shift: moves the picture by a typed displacement.
  void cmdShift_Click();
  /// Rotate Image: turns the picture by a typed angle about its centre.
  void cmdRotate_Click();
  /// Brings back the picture from before the latest command that changed it.
  void Undo();
  /// Brings back the picture the latest Undo took away.
  void Redo();
  /// Shows the start-up's video configuration dialog again (Ctrl+K). A chosen
  /// file closes the camera and opens the one it names as the start-up does,
  /// its first frame taken into the picture; "Camera input is not required"
  /// closes the camera; closing the dialog through its frame changes nothing.
  /// Grab follows.
  void ChooseCamera();

  /// The key L: starts live view of the open camera, or stops it and shows the
  /// working picture again. Does nothing while Grab is not available or a
  /// region selection or a modal dialog runs.
  void ToggleLiveView();
  /// The camera's frames shown as they arrive; the working image stays as it is.
  LiveView& Live() { return *live_; }

  /// The undo steps of the working image; a budget of 0 turns undo off.
  UndoHistory& History() { return undo_.History(); }

  /// Loads `path` into the working image the way Load Image does once its dialog
  /// has returned the path: error box, format test, show.
  void LoadImageFile(const QString& path);

  /// Loads `path` of any format zel::Read knows (BMP, PNG, TIFF, JPEG, told by
  /// its bytes) the way LoadImageFile loads a BMP file: the same "Reading
  /// failure" box with the file's name and reason below, format test, show.
  void LoadPictureFile(const QString& path);

  /// Opens a file handed to the program from outside the window, dropped onto
  /// it or named on the command line, with a relative path taken from the
  /// current folder: a .bmp file through LoadImageFile, any other through
  /// LoadPictureFile. While a region selection runs the window takes no file
  /// and nothing changes. Returns whether the file was taken.
  bool OpenFile(const QString& path);

  /// The dialogs, each one instance for the run, made at first use.
  frmFileLoad& FileLoadDialog();
  /// The save dialog.
  frmFileSave& FileSaveDialog();
  /// The start-up video configuration dialog.
  frmSelectVideoConfFile& VideoConfDialog();

  /// The components and the window's state, as the handlers use them.
  ZelImage ZelImage1;
  /// The second working image, the destination of the transforms.
  ZelImage ZelImage2;
  /// Reads and writes BMP files.
  ZelFileAccess ZelFileAccess1;
  /// The camera.
  ZelVideo ZelVideo1;
  /// Zoom, shift and rotate.
  ZelAffine ZelAffine1;
  /// The display (a child of the window).
  ZelDisplayEx* ZelDisplayEx1 = nullptr;
  /// The region selector on the display.
  ZelROI* ZelROI1 = nullptr;
  /// True while the camera is open.
  bool mblnVideoOpened = false;
  /// The chosen video configuration file; empty for no camera.
  QString mstrVideoConfPath;

  /// The Grab button.
  QPushButton* cmdGrab = nullptr;
  /// The Load Image button.
  QPushButton* cmdLoadImage = nullptr;
  /// The Save Image button.
  QPushButton* cmdSaveImage = nullptr;
  /// The Zoom*2 button.
  QPushButton* cmdEnlarge = nullptr;
  /// The Zoom*1/2 button.
  QPushButton* cmdReduction = nullptr;
  /// The Specified Range Zoom button.
  QPushButton* cmdAreaEnlarge = nullptr;
  /// The Shift button.
  QPushButton* cmdShift = nullptr;
  /// The Rotate Image button.
  QPushButton* cmdRotate = nullptr;

 protected:
  /// Runs Resize.
  void resizeEvent(QResizeEvent* event) override;
  /// Runs Resize when the window state changes (minimized, maximized, restored),
  /// and once more when the events of the change have been handled.
  void changeEvent(QEvent* event) override;
  /// Runs Resize: a window manager reports the frame after the first resize,
  /// and the window moves when it does.
  void moveEvent(QMoveEvent* event) override;
  /// Runs Unload, then closes.
  void closeEvent(QCloseEvent* event) override;
  /// Accepts a drag that carries one local file, unless a selection runs.
  void dragEnterEvent(QDragEnterEvent* event) override;
  /// Opens a dropped file (OpenFile); one it cannot read gets the "Reading failure" box.
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  /// The end of a load: the "Reading failure" box when `code` is not 0, with
  /// the file's name and `detail` below; the format test; the show.
  void FinishLoad(const QString& path, int32_t code, const QString& detail);
  /// Runs a button's handler; a failure that escapes it is shown, not fatal.
  void RunCommand(void (frmMain::*handler)());
  /// Ends a command that failed with `reason`: its changes so far become an
  /// undo step and the user is told.
  void CommandFailed(const QString& reason);
  /// Reads ZelAffine1's outcome right after a transform; on a failure (memory
  /// running out) the command is ended as CommandFailed does.
  bool TransformFailed();
  /// The camera part of the start-up: the dialog unless `start` names a
  /// picture or a configuration file, then OpenCamera.
  void StartCamera(const frmMainStart& start);
  /// Opens the camera of mstrVideoConfPath and takes a first frame into
  /// `firstFrame`, after the settle pause; warns as the start-up does, `when`
  /// ending the reason Grab's tooltip gives.
  void OpenCamera(ZelImage& firstFrame, const QString& when);
  /// Grab's enabled state and tooltip, from mblnVideoOpened: the only place
  /// that sets them. `reason` says why Grab is not available when no camera
  /// is in use, or, when one is, why live view ended (empty: the usual tip).
  void UpdateGrab(const QString& reason);
  /// Stops live view so that the user sees what a command acts on; with
  /// `show`, the working image is shown again.
  void EndLiveView(bool show);
  /// Live view ended because the camera stopped delivering: the user is told why.
  void LiveViewFailed(int32_t code, const QString& detail);
  /// Shows `image` on the display.
  void Show(const ZelImage& image);
  /// Asks for the value under `prompt` with the lenient reader; nothing when the
  /// number is beyond a double (the user has been told).
  std::optional<double> AskLenientNumber(const QString& prompt);
  void WarnOutOfRange(const QString& answer);
  /// Shows a camera warning: the fixed `text`, then the file and the reason;
  /// Grab's tooltip tells the `failure` and the reason.
  void WarnCamera(const QString& text, const QString& failure, int32_t code);

  frmMainEnvironment environment_;
  UserInterface& ui_;
  std::unique_ptr<frmFileLoad> file_load_;
  std::unique_ptr<frmFileSave> file_save_;
  std::unique_ptr<frmSelectVideoConfFile> video_conf_;
  std::unique_ptr<DriveProvider> own_drives_;
  WindowFrame* frame_ = nullptr;
  /// The undo steps of the working image.
  UndoRecorder undo_;
  /// Declared after ZelVideo1, so that it stops before the camera goes.
  std::unique_ptr<LiveView> live_;
};
