/*
 * Turns the program's arguments into one CommandLine value and does nothing else: it prints
 * nothing and ends nothing, so the caller acts on the result. ReadCommandLine first declares the
 * options it accepts, then parses, then decides in a fixed order: parse error, help, version,
 * file, camera. The first of these that settles the matter returns at once, with Failure building
 * the error results. File names that pass go through AbsoluteName. The help text is built from the
 * running application's arguments, so a QCoreApplication has to exist before the call.
 */
#include <zel/command_line.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include <zel/zel_paths.h>
#include <zel/zel_user_interface.h>

namespace {

// The toolkit's own options, taken by QGuiApplication and QApplication from
// the arguments they are given. They are known here only so that they are not
// refused: a value option's value must not count as the file.
const char* const kToolkitValueOptions[] = {"platform",        "platformpluginpath",
                                            "platformtheme",   "plugin",
                                            "qwindowgeometry", "geometry",
                                            "qwindowtitle",    "title",
                                            "qwindowicon",     "icon",
                                            "session",         "display",
                                            "style",           "stylesheet",
                                            "qmljsdebugger",   "dialogs",
                                            "fontengine"};
// These take no value, so the word after one still counts as the file: "-reverse a.bmp" opens
// a.bmp.
const char* const kToolkitFlags[] = {"reverse", "widgetcount", "testability"};

QString Name() { return QString::fromLatin1(kApplicationTitle); }

// Both places marked %1 get the program's name. The two-argument arg() fills all places in one
// pass, so a "%1" typed by the user and quoted in the reason stays as it is.
CommandLine Failure(const QString& reason) {
  CommandLine line;
  line.action = CommandLineAction::kError;
  line.text = QStringLiteral("%1: %2\nRun %1 --help for the usage.\n").arg(Name(), reason);
  return line;
}

// `name` as an absolute path: a relative one is taken from the current
// folder, whose bytes are kept as they are (Qt's reading of the folder would
// lose those that are no text).
QString AbsoluteName(const QString& name) {
  // With an error code, a current folder that cannot be read is reported here instead of thrown as
  // an exception.
  std::error_code error;
  const std::filesystem::path current =
      QDir::isAbsolutePath(name) ? std::filesystem::path() : std::filesystem::current_path(error);
  // An absolute name arrives here with an empty folder, and so does a relative one whose folder
  // could not be read. Qt resolves both.
  if (current.empty() || error) return QFileInfo(name).absoluteFilePath();
  // cleanPath works on the text alone: "../b.bmp" in /home/a becomes /home/b.bmp.
  return QDir::cleanPath(zel::FromFsPath(current) + u'/' + name);
}

}  // namespace

// ZEL_VERSION has to expand to a string literal, because QStringLiteral builds the string at
// compile time.
QString ProgramVersion() { return QStringLiteral(ZEL_VERSION); }

CommandLine ReadCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // The toolkit's options are words after a single dash (-platform, -style).
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "The sample program of the Zel imaging components: one 8-bit gray picture "
      "to zoom, shift and rotate, read from BMP, PNG, TIFF or JPEG files or grabbed from "
      "a camera. "
      "The toolkit's standard options (-platform, -style, -reverse, ...) are "
      "taken too."));
  // Help and version are plain options tested with isSet below, so the parser never prints or
  // exits by itself.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows this help and ends."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Shows the version and ends."));
  const QCommandLineOption camera(
      QStringLiteral("camera"),
      QStringLiteral("Opens the camera of this video configuration file at start-up, without "
                     "the camera dialog. With a file too, the file is shown and the camera "
                     "serves Grab."),
      QStringLiteral("file.ini"));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(camera);
  for (const char* name : kToolkitValueOptions) {
    QCommandLineOption option(QString::fromLatin1(name));
    // The value name makes the parser take the next word as the value: "-style fusion a.bmp"
    // leaves only a.bmp as the file.
    option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kToolkitFlags) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // This shapes the help text only. The parser sets no limit on positional arguments, which is why
  // they are counted below.
  parser.addPositionalArgument(
      QStringLiteral("file"),
      QStringLiteral("A BMP, PNG, TIFF or JPEG file to show once the window is open, read as "
                     "Load Image reads a BMP file. "
                     "The program then starts without the camera dialog, and without a camera "
                     "unless --camera names one. Without either, the camera dialog asks."),
      QStringLiteral("[file]"));

  // An unknown option or a missing value fails before help is looked at, so "--help --nosuch"
  // gives the error and not the usage.
  if (!parser.parse(arguments)) return Failure(parser.errorText());
  CommandLine line;
  // Help wins over version, and both come before the file and camera checks, so "--help a.bmp
  // b.bmp" still shows the usage.
  if (parser.isSet(help)) {
    line.action = CommandLineAction::kHelp;
    line.text = parser.helpText();
    return line;
  }
  if (parser.isSet(version)) {
    line.action = CommandLineAction::kVersion;
    line.text = QStringLiteral("%1 %2\n").arg(Name(), ProgramVersion());
    return line;
  }
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    return Failure(
        QStringLiteral("only one file can be opened, but %1 are named.").arg(files.size()));
  }
  if (!files.isEmpty()) {
    // An empty name would become the current folder itself in AbsoluteName, so it is refused
    // first.
    if (files.front().isEmpty()) return Failure(QStringLiteral("the file name is empty."));
    line.file = AbsoluteName(files.front());
  }
  if (parser.isSet(camera)) {
    // values() lists every occurrence, where value() would silently take the last one.
    const QStringList cameras = parser.values(camera);
    if (cameras.size() > 1) {
      return Failure(
          QStringLiteral("only one camera can be opened, but %1 are named.").arg(cameras.size()));
    }
    // "--camera=" gets this far, because the parser accepts an empty value after the equals sign.
    if (cameras.front().isEmpty()) {
      return Failure(QStringLiteral("the camera's configuration file name is empty."));
    }
    line.camera = AbsoluteName(cameras.front());
  }
  // Both names must stay in kToolkitValueOptions, since isSet knows declared options only.
  line.displayNamed =
      parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display"));
  return line;
}
