/// @file
/// frmMain: the start-up window. It owns the imaging components, runs the
/// start-up sequence, keeps the display sized to the window and hosts the
/// eight command handlers.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include <zel/zel_affine.h>
#include <zel/zel_file_access.h>
#include <zel/zel_image.h>
#include <zel/zel_video.h>

class DriveProvider;
class QPushButton;
class UserInterface;
class ZelDisplayEx;
class ZelROI;
class frmFileLoad;
class frmFileSave;
class frmSelectVideoConfFile;

/// Where the window finds what lies outside it. The defaults are the program's.
struct frmMainEnvironment {
  UserInterface* ui = nullptr;            ///< required
  const DriveProvider* drives = nullptr;  ///< null: the machine's own volumes
  QString programFolder;                  ///< empty: the folder of the running executable
  QString videoConfFolder;                ///< empty: the fixed configuration folder
};

/// The display's new size in twips after a resize, or nothing when the window
/// is minimized. Single-precision arithmetic; a size below zero gives zero.
struct DisplaySize {
  float width = 0.0f;
  float height = 0.0f;
};
std::optional<DisplaySize> ComputeDisplaySize(Qt::WindowStates state, float displayLeft,
                                              float displayTop, float outerWidth,
                                              float outerHeight);

/// What the range zoom does with a marked range on a picture of width x height:
/// the range with its corners ordered, the shift that brings its corner to the
/// origin and the zoom factors that make it fill the picture. Nothing when the
/// range has no width or no height, so no factor exists.
struct RangeZoomPlan {
  ZelRect range;
  ZelVector amount;
  double factorX = 0.0;
  double factorY = 0.0;
};
std::optional<RangeZoomPlan> PlanRangeZoom(const ZelRect& marked, int32_t width, int32_t height);

class frmMain : public QWidget {
  Q_OBJECT

 public:
  explicit frmMain(const frmMainEnvironment& environment, QWidget* parent = nullptr);
  ~frmMain() override;

  /// The start-up sequence; run once before the window is first shown.
  void Load();
  /// Sizes the display to the window.
  void Resize();
  /// Closes the camera when it is in use.
  void Unload();

  void cmdGrab_Click();
  void cmdLoadImage_Click();
  void cmdSaveImage_Click();
  void cmdEnlarge_Click();
  void cmdReduction_Click();
  void cmdAreaEnlarge_Click();
  void cmdShift_Click();
  void cmdRotate_Click();

  /// Loads `path` into the working image the way Load Image does once its dialog
  /// has returned the path: error box, format test, show.
  void LoadImageFile(const QString& path);

  /// Opens a file handed to the program from outside the window, dropped onto
  /// it or named on the command line: LoadImageFile with a relative path taken
  /// from the current folder. While a region selection runs the window takes no
  /// file and nothing changes. Returns whether the file was taken.
  bool OpenFile(const QString& path);

  /// The dialogs, each one instance for the run, made at first use.
  frmFileLoad& FileLoadDialog();
  frmFileSave& FileSaveDialog();
  frmSelectVideoConfFile& VideoConfDialog();

  /// The components and the window's state, as the handlers use them.
  ZelImage ZelImage1;
  ZelImage ZelImage2;
  ZelFileAccess ZelFileAccess1;
  ZelVideo ZelVideo1;
  ZelAffine ZelAffine1;
  ZelDisplayEx* ZelDisplayEx1 = nullptr;
  ZelROI* ZelROI1 = nullptr;
  bool mblnVideoOpened = false;
  QString mstrVideoConfPath;

  QPushButton* cmdGrab = nullptr;
  QPushButton* cmdLoadImage = nullptr;
  QPushButton* cmdSaveImage = nullptr;
  QPushButton* cmdEnlarge = nullptr;
  QPushButton* cmdReduction = nullptr;
  QPushButton* cmdAreaEnlarge = nullptr;
  QPushButton* cmdShift = nullptr;
  QPushButton* cmdRotate = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  /// Runs a button's handler; a failure that escapes it is shown, not fatal.
  void RunCommand(void (frmMain::*handler)());
  void StartCamera();
  /// Shows `image` on the display.
  void Show(const ZelImage& image);
  /// Asks for the value under `prompt` with the lenient reader; nothing when the
  /// number is beyond a double (the user has been told).
  std::optional<double> AskLenientNumber(const QString& prompt);
  void WarnOutOfRange(const QString& answer);

  frmMainEnvironment environment_;
  UserInterface& ui_;
  std::unique_ptr<frmFileLoad> file_load_;
  std::unique_ptr<frmFileSave> file_save_;
  std::unique_ptr<frmSelectVideoConfFile> video_conf_;
  std::unique_ptr<DriveProvider> own_drives_;
};
