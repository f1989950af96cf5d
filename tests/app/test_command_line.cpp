// The program's command line as a shell hands it over: options, the toolkit's
// own options and at most one file.
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <zel/command_line.h>

// The table's columns and QFETCH identify their types through Qt's meta-type system, so the enum
// is declared to it.
Q_DECLARE_METATYPE(CommandLineAction)

class TestCommandLine : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs the slot with the _data suffix first, then calls reads() once for each row it
  // added.
  void reads_data();
  void reads();
};

void TestCommandLine::reads_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<CommandLineAction>("action");
  QTest::addColumn<QString>("file");  // relative names from the current folder
  QTest::addColumn<QString>("text");  // a pattern the printed text must match
  // True in just the two rows that give a platform or display its value; the row where -platform
  // lacks one expects false.
  QTest::addColumn<bool>("displayNamed");
  using A = CommandLineAction;
  const QString none;
  // The \S* admits a folder before the program's name, and the help option has to be listed ahead
  // of the version option.
  const QString usage = QStringLiteral(
      "^Usage: \\S*test_command_line \\[options\\] \\[file\\]\\n.*-h, --help.*-v, --version");
  const QString version = QStringLiteral("^ZelSample \\d+\\.\\d+\\.\\d+\\n$");

  QTest::newRow("nothing") << QStringList{} << A::kRun << none << "^$" << false;
  QTest::newRow("a file") << QStringList{"a.bmp"} << A::kRun << "a.bmp"
                          << "^$" << false;
  QTest::newRow("an absolute file") << QStringList{"/x/y z.bmp"} << A::kRun << "/x/y z.bmp"
                                    << "^$" << false;
  // Both sides end up as clean absolute paths: from /a/b, the argument and the expected name each
  // give /a/p/q.bmp.
  QTest::newRow("a file up a folder") << QStringList{"../p/./q.bmp"} << A::kRun << "../p/q.bmp"
                                      << "^$" << false;
  QTest::newRow("a file like an option, after --")
      << QStringList{"--", "-odd.bmp"} << A::kRun << "-odd.bmp"
      << "^$" << false;
  // "fusion" and "T" are values of the options before them and must not count as files, while
  // -reverse takes no value, so the a.bmp after it is the file.
  QTest::newRow("the toolkit's options around a file")
      << QStringList{"-style", "fusion", "-reverse", "a.bmp", "-qwindowtitle", "T"} << A::kRun
      << "a.bmp"
      << "^$" << false;
  QTest::newRow("the toolkit's options with = and two dashes")
      << QStringList{"-style=fusion", "--stylesheet", "s.qss", "a.bmp"} << A::kRun << "a.bmp"
      << "^$" << false;
  QTest::newRow("a platform named")
      << QStringList{"-platform", "offscreen", "a.bmp"} << A::kRun << "a.bmp"
      << "^$" << true;
  QTest::newRow("a display named")
      << QStringList{"--display", ":1"} << A::kRun << none << "^$" << true;

  QTest::newRow("-h") << QStringList{"-h"} << A::kHelp << none << usage << false;
  // Two files alone are an error, as a later row shows, but a request for help wins over that.
  QTest::newRow("--help before two files")
      << QStringList{"--help", "a.bmp", "b.bmp"} << A::kHelp << none << usage << false;
  QTest::newRow("-v") << QStringList{"-v"} << A::kVersion << none << version << false;
  QTest::newRow("--version after a file")
      << QStringList{"a.bmp", "--version"} << A::kVersion << none << version << false;
  // Help wins even though -v comes first, so the order of the two does not decide.
  QTest::newRow("help before version")
      << QStringList{"-v", "-h"} << A::kHelp << none << usage << false;

  // Shared ending of the error patterns. The + binds tighter than <<, so each message is joined to
  // it before it enters the row.
  const QString hint = QStringLiteral("\\nRun ZelSample --help for the usage\\.\\n$");
  QTest::newRow("two files") << QStringList{"a.bmp", "b.bmp"} << A::kError << none
                             << "^ZelSample: only one file can be opened, but 2 are named\\." + hint
                             << false;
  QTest::newRow("an unknown option") << QStringList{"--bogus"} << A::kError << none
                                     << "^ZelSample: Unknown option 'bogus'\\." + hint << false;
  // Letters behind a single dash are read as one option name, so -hv is not -h and -v together.
  QTest::newRow("short options together") << QStringList{"-hv"} << A::kError << none
                                          << "^ZelSample: Unknown option 'hv'\\." + hint << false;
  // Unlike a surplus file, an unknown option is reported even when help is asked for.
  QTest::newRow("an unknown option beside --help")
      << QStringList{"--help", "-x"} << A::kError << none
      << "^ZelSample: Unknown option 'x'\\." + hint << false;
  QTest::newRow("a toolkit option without its value")
      << QStringList{"a.bmp", "-platform"} << A::kError << none
      << "^ZelSample: Missing value after '-platform'\\." + hint << false;
  // An empty argument still counts as a named file and is refused, whereas no argument at all runs
  // the program.
  QTest::newRow("an empty file name") << QStringList{""} << A::kError << none
                                      << "^ZelSample: the file name is empty\\." + hint << false;
}

void TestCommandLine::reads() {
  QFETCH(QStringList, arguments);
  QFETCH(CommandLineAction, action);
  QFETCH(QString, file);
  QFETCH(QString, text);
  QFETCH(bool, displayNamed);
  // The rows leave out the program's name, which a real argument list carries first.
  arguments.prepend(QCoreApplication::arguments().constFirst());
  const CommandLine line = ReadCommandLine(arguments);
  QCOMPARE(line.action, action);
  // Rows without a file need the separate case, because an empty name made absolute would give the
  // current folder instead of an empty string.
  QCOMPARE(line.file,
           file.isEmpty() ? QString() : QDir::cleanPath(QDir::current().absoluteFilePath(file)));
  // The option lets .* run across line breaks, which the usage pattern needs to reach from its
  // first line to the option list.
  const QRegularExpression pattern(text, QRegularExpression::DotMatchesEverythingOption);
  QVERIFY2(pattern.match(line.text).hasMatch(), qPrintable(line.text));
  QCOMPARE(line.displayNamed, displayNamed);
}

// Runs with a core application only, so the test needs no display, even for the rows that name
// one.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
