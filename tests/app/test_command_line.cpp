// The program's command line as a shell hands it over: options, the toolkit's
// own options, at most one camera and at most one file.
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <zel/command_line.h>
#include <zel/zel_paths.h>

// Feeds argument lists to ReadCommandLine and checks the action, file, printed text, display flag
// and camera it returns. Qt Test runs reads() once for each row that reads_data() adds. A separate
// test enters a folder with an undecodable name, so it must restore the process's current folder,
// against which relative names are resolved. CommandLineAction is registered as a metatype so that
// a table column can hold it.
Q_DECLARE_METATYPE(CommandLineAction)

class TestCommandLine : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs this with reads() by the _data suffix, so the two must be renamed together.
  void reads_data();
  void reads();
  void relativeNamesKeepTheFolderBytes();
};

// Each row must stream its values in the order and with the types of the columns; a mismatch shows
// only at run time.
void TestCommandLine::reads_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<CommandLineAction>("action");
  QTest::addColumn<QString>("file");  // relative names from the current folder
  QTest::addColumn<QString>("text");  // a pattern the printed text must match
  QTest::addColumn<bool>("displayNamed");
  QTest::addColumn<QString>("camera");  // relative names from the current folder
  using A = CommandLineAction;
  // Stands for no file and no camera alike.
  const QString none;
  // The \\s+ between words allows for wrapped help text, and .* crosses lines only because reads()
  // lets the dot match newlines.
  const QString usage = QStringLiteral(
      "^Usage: \\S*test_command_line \\[options\\] \\[file\\]\\n.*-h, --help.*-v, --version"
      ".*--camera <file\\.ini>.*without\\s+the\\s+camera\\s+dialog.*file\\s.*without\\s+the\\s+"
      "camera\\s+dialog,\\s+and\\s+without\\s+a\\s+camera");
  const QString version = QStringLiteral("^ZelSample \\d+\\.\\d+\\.\\d+\\n$");

  // An empty pattern would match any text, so rows that print nothing use ^$.
  QTest::newRow("nothing") << QStringList{} << A::kRun << none << "^$" << false << none;
  QTest::newRow("a file") << QStringList{"a.bmp"} << A::kRun << "a.bmp"
                          << "^$" << false << none;
  QTest::newRow("an absolute file") << QStringList{"/x/y z.bmp"} << A::kRun << "/x/y z.bmp"
                                    << "^$" << false << none;
  QTest::newRow("a file up a folder") << QStringList{"../p/./q.bmp"} << A::kRun << "../p/q.bmp"
                                      << "^$" << false << none;
  QTest::newRow("a file like an option, after --")
      << QStringList{"--", "-odd.bmp"} << A::kRun << "-odd.bmp"
      << "^$" << false << none;
  // -reverse takes no value, while -style and -qwindowtitle do. Were their values taken for files,
  // this row would name three: fusion, a.bmp and T.
  QTest::newRow("the toolkit's options around a file")
      << QStringList{"-style", "fusion", "-reverse", "a.bmp", "-qwindowtitle", "T"} << A::kRun
      << "a.bmp"
      << "^$" << false << none;
  QTest::newRow("the toolkit's options with = and two dashes")
      << QStringList{"-style=fusion", "--stylesheet", "s.qss", "a.bmp"} << A::kRun << "a.bmp"
      << "^$" << false << none;
  QTest::newRow("a platform named")
      << QStringList{"-platform", "offscreen", "a.bmp"} << A::kRun << "a.bmp"
      << "^$" << true << none;
  QTest::newRow("a display named")
      << QStringList{"--display", ":1"} << A::kRun << none << "^$" << true << none;

  QTest::newRow("-h") << QStringList{"-h"} << A::kHelp << none << usage << false << none;
  // Two files are an error on their own, but help wins over the count.
  QTest::newRow("--help before two files")
      << QStringList{"--help", "a.bmp", "b.bmp"} << A::kHelp << none << usage << false << none;
  QTest::newRow("-v") << QStringList{"-v"} << A::kVersion << none << version << false << none;
  // The file named is not reported when only the version is printed.
  QTest::newRow("--version after a file")
      << QStringList{"a.bmp", "--version"} << A::kVersion << none << version << false << none;
  QTest::newRow("help before version")
      << QStringList{"-v", "-h"} << A::kHelp << none << usage << false << none;

  // Ends every error pattern; + binds tighter than <<, so message and hint form one column value.
  const QString hint = QStringLiteral("\\nRun ZelSample --help for the usage\\.\\n$");
  QTest::newRow("two files") << QStringList{"a.bmp", "b.bmp"} << A::kError << none
                             << "^ZelSample: only one file can be opened, but 2 are named\\." + hint
                             << false << none;
  QTest::newRow("an unknown option")
      << QStringList{"--bogus"} << A::kError << none
      << "^ZelSample: Unknown option 'bogus'\\." + hint << false << none;
  // Letters after a single dash are one option name, hv, not -h and -v.
  QTest::newRow("short options together")
      << QStringList{"-hv"} << A::kError << none << "^ZelSample: Unknown option 'hv'\\." + hint
      << false << none;
  // An unknown option wins over --help, unlike the surplus file above.
  QTest::newRow("an unknown option beside --help")
      << QStringList{"--help", "-x"} << A::kError << none
      << "^ZelSample: Unknown option 'x'\\." + hint << false << none;
  QTest::newRow("a toolkit option without its value")
      << QStringList{"a.bmp", "-platform"} << A::kError << none
      << "^ZelSample: Missing value after '-platform'\\." + hint << false << none;
  // An empty argument still counts as a file named, unlike no argument at all.
  QTest::newRow("an empty file name")
      << QStringList{""} << A::kError << none << "^ZelSample: the file name is empty\\." + hint
      << false << none;

  QTest::newRow("a camera") << QStringList{"--camera", "cams/a.ini"} << A::kRun << none << "^$"
                            << false << "cams/a.ini";
  QTest::newRow("a camera and a file")
      << QStringList{"b.bmp", "--camera=/c/a.ini"} << A::kRun << "b.bmp"
      << "^$" << false << "/c/a.ini";
  QTest::newRow("two cameras") << QStringList{"--camera", "a.ini", "--camera", "b.ini"} << A::kError
                               << none
                               << "^ZelSample: only one camera can be opened, but 2 are named\\." +
                                      hint
                               << false << none;
  QTest::newRow("a camera without its file")
      << QStringList{"a.bmp", "--camera"} << A::kError << none
      << "^ZelSample: Missing value after '--camera'\\." + hint << false << none;
  // An empty value is present, so it gets a message other than the missing one.
  QTest::newRow("an empty camera file name")
      << QStringList{"--camera", ""} << A::kError << none
      << "^ZelSample: the camera's configuration file name is empty\\." + hint << false << none;
}

void TestCommandLine::reads() {
  QFETCH(QStringList, arguments);
  QFETCH(CommandLineAction, action);
  QFETCH(QString, file);
  QFETCH(QString, text);
  QFETCH(bool, displayNamed);
  QFETCH(QString, camera);
  // The rows leave out the program's name, which comes first as in argv.
  arguments.prepend(QCoreApplication::arguments().constFirst());
  const CommandLine line = ReadCommandLine(arguments);
  QCOMPARE(line.action, action);
  // Resolving an empty name would give the current folder itself, so it is compared with an empty
  // string instead.
  QCOMPARE(line.file,
           file.isEmpty() ? QString() : QDir::cleanPath(QDir::current().absoluteFilePath(file)));
  const QRegularExpression pattern(text, QRegularExpression::DotMatchesEverythingOption);
  QVERIFY2(pattern.match(line.text).hasMatch(), qPrintable(line.text));
  QCOMPARE(line.displayNamed, displayNamed);
  QCOMPARE(line.camera, camera.isEmpty()
                            ? QString()
                            : QDir::cleanPath(QDir::current().absoluteFilePath(camera)));
}

// A relative name from a current folder whose name is not UTF-8 names a file
// in that folder.
void TestCommandLine::relativeNamesKeepTheFolderBytes() {
  // Destruction runs backwards: return to the previous folder, remove the odd one, then delete
  // this one.
  QTemporaryDir dir;
  // The byte 0xff never occurs in UTF-8, so a decoding that replaces bad bytes would lose the
  // name; hence the plain mkdir and chdir on bytes.
  const QByteArray folder = QFile::encodeName(dir.path()) + "/\xff\xfe x";
  QCOMPARE(::mkdir(folder.constData(), 0700), 0);
  const auto removed = qScopeGuard([&] { ::rmdir(folder.constData()); });
  const QByteArray previous = QFile::encodeName(QDir::currentPath());
  QCOMPARE(::chdir(folder.constData()), 0);
  const auto back = qScopeGuard([&] {
    // Fatal, because later tests would otherwise run from a folder about to be removed.
    if (::chdir(previous.constData()) != 0) qFatal("cannot go back to %s", previous.constData());
  });
  // Neither file exists; only names are resolved. ../c.ini climbs out of the odd folder, so the
  // expected camera path lacks its bytes.
  const CommandLine line = ReadCommandLine(
      {QCoreApplication::arguments().constFirst(), "a.bmp", "--camera", "../c.ini"});
  QCOMPARE(line.action, CommandLineAction::kRun);
  // Built from the raw bytes, not through QDir::current() as in reads(), so that the expected
  // value does not depend on Qt's decoding of the folder.
  QCOMPARE(line.file, zel::FromFsName(folder + "/a.bmp"));
  QCOMPARE(line.camera, zel::FromFsName(QFile::encodeName(dir.path()) + "/c.ini"));
}

// Creates only a QCoreApplication, so the test needs no display, even for rows that name one.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
