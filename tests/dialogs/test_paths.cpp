// Paths as the lists and dialogs hold them: every byte of a name kept from the
// folder to the file system, and a form to show that hides and reorders nothing.
#include <QTest>
#include <string>

#include <zel/zel_paths.h>

namespace {

// On Unix the path's string() gives its native bytes unchanged, so the tests compare names byte
// for byte with no decoding in between.
QByteArray FsBytes(const QString& path) {
  return QByteArray::fromStdString(zel::ToFsPath(path).string());
}

}  // namespace

// Qt Test runs the private slots in the order declared, initTestCase first. A slot ending in _data
// is no test itself: it fills the table whose rows the slot of the same name fetches.
class TestPaths : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void everyByteComesBack_data();
  void everyByteComesBack();
  void namesThatDecodeAlikeStayApart();
  void typedTextIsEncodedOnce_data();
  void typedTextIsEncodedOnce();
  void shownNameHidesAndReordersNothing_data();
  void shownNameHidesAndReordersNothing();
};

void TestPaths::initTestCase() {
#ifndef Q_OS_UNIX
  // A skip in initTestCase skips the whole class, so no later slot needs a check of its own.
  QSKIP("names of bytes are a Unix matter");
#endif
}

void TestPaths::everyByteComesBack_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("text");  // as the string holds it, for valid UTF-8
  QTest::newRow("ASCII") << QByteArray("/srv/a b.bmp") << QString("/srv/a b.bmp");
  QTest::newRow("UTF-8 of two and four bytes")
      << QByteArray("\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7.bmp") << QString::fromUtf8("été 📷.bmp");
  QTest::newRow("U+FFFD itself") << QByteArray("\xef\xbf\xbd.bmp")
                                 << QString::fromUtf8("\uFFFD.bmp");
  // A null text means that the row checks the round trips alone.
  QTest::newRow("bytes that are no UTF-8") << QByteArray("\xff\xfe bad.bmp") << QString();
  QTest::newRow("a sequence cut short") << QByteArray("a\xe2\x82.bmp") << QString();
  QTest::newRow("cut short at the end") << QByteArray("a\xf0\x9f\x93") << QString();
  // Decoded loosely, C0 AF gives 0x2F, a slash. UTF-8 allows just the shortest form, so the two
  // bytes must stay as they are and not turn into a separator.
  QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QString();
  // ED B2 80 works out as U+DC80, a low surrogate, which UTF-8 may not encode.
  QTest::newRow("an encoded surrogate") << QByteArray("\xed\xb2\x80") << QString();
  // F4 90 80 80 works out as U+110000, one past the last code point.
  QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QString();
  // E9 would open a sequence of three bytes, but a full stop follows it.
  QTest::newRow("Latin-1") << QByteArray("caf\xe9.bmp") << QString();
  QTest::newRow("continuation bytes alone") << QByteArray("\x80\xbf") << QString();
  // Qt's own decoder drops it.
  QTest::newRow("a byte order mark first")
      << QByteArray("\xef\xbb\xbf") + "a.bmp" << QChar(0xFEFF) + QString("a.bmp");
  QTest::newRow("a mix") << QByteArray("\x7f\xc3\xa9\xff\xef\xbf\xbd\xf0\x9f\x93\xb7") << QString();
}

void TestPaths::everyByteComesBack() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, text);
  const QString held = zel::FromFsName(bytes);
  QCOMPARE(FsBytes(held), bytes);
  QCOMPARE(zel::FromFsPath(zel::ToFsPath(held)), held);
  if (!text.isNull()) QCOMPARE(held, text);
}

void TestPaths::namesThatDecodeAlikeStayApart() {
  // Qt's own decoding makes both "\uFFFD\uFFFD bad.bmp".
  const QString invalid = zel::FromFsName("\xff\xfe bad.bmp");
  const QString replacement = zel::FromFsName("\xef\xbf\xbd\xef\xbf\xbd bad.bmp");
  QVERIFY(invalid != replacement);
  // The shown forms must differ too, escapes against two U+FFFD signs, or a list would show two
  // entries that look the same.
  QVERIFY(zel::DisplayName(invalid) != zel::DisplayName(replacement));
  QCOMPARE(FsBytes(invalid), QByteArray("\xff\xfe bad.bmp"));
}

void TestPaths::typedTextIsEncodedOnce_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("plain") << QString("out1") << QByteArray("out1");
  QTest::newRow("accented") << QString::fromUtf8("été") << QByteArray("\xc3\xa9t\xc3\xa9");
  // The typed characters backslash, x, F, F stay four bytes; they are not read back as the byte
  // FF.
  QTest::newRow("a shown escape, typed") << QString("\\xFF") << QByteArray("\\xFF");
  QTest::newRow("a lone surrogate is no byte")
      << QString(QChar(char16_t(0xDCFF))) << QByteArray("\xef\xbf\xbd");
  // The "a" is added apart because \xbda would be read as one hex escape.
  QTest::newRow("a lone high surrogate")
      << QString(QChar(char16_t(0xD83D))) + "a" << QByteArray("\xef\xbf\xbd") + "a";
}

void TestPaths::typedTextIsEncodedOnce() {
  QFETCH(QString, typed);
  QFETCH(QByteArray, bytes);
  QCOMPARE(FsBytes(zel::TypedName(typed)), bytes);
}

void TestPaths::shownNameHidesAndReordersNothing_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("shown");
  QTest::newRow("plain") << QByteArray("/a/b.bmp") << QString("/a/b.bmp");
  QTest::newRow("bytes that are no text")
      << QByteArray("\xff\xfe bad.bmp") << QString("\\xFF\\xFE bad.bmp");
  QTest::newRow("U+FFFD itself") << QByteArray("\xef\xbf\xbd\xef\xbf\xbd bad.bmp")
                                 << QString::fromUtf8("\uFFFD\uFFFD bad.bmp");
  QTest::newRow("right-to-left override")
      << QByteArray("evil\xe2\x80\xaepmb.exe.bmp") << QString("evil\\u202Epmb.exe.bmp");
  // The literal is split before the "b", a hex digit that would otherwise join the escape \xa7.
  QTest::newRow("isolate and mark")
      << QByteArray("a\xe2\x81\xa7") + "b\xe2\x80\x8f.bmp" << QString("a\\u2067b\\u200F.bmp");
  QTest::newRow("zero width space") << QByteArray("a\xe2\x80\x8b.bmp") << QString("a\\u200B.bmp");
  QTest::newRow("newline and tab") << QByteArray("a\nb\t.bmp") << QString("a\\x0Ab\\x09.bmp");
  // C2 85 is valid UTF-8 for U+0085, so it is shown as a character with four digits, unlike a
  // stray byte such as \xFF.
  QTest::newRow("C1 control") << QByteArray("a\xc2\x85.bmp") << QString("a\\u0085.bmp");
  QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8.bmp") << QString("a\\u2028.bmp");
  // F3 A0 81 81 is U+E0041, which needs more than four digits and so takes the \U form with eight.
  QTest::newRow("tag character") << QByteArray("a\xf3\xa0\x81\x81.bmp")
                                 << QString("a\\U000E0041.bmp");
  // A backslash in the name is doubled, which keeps a name holding the text \xFF apart from one
  // holding the byte FF.
  QTest::newRow("backslash") << QByteArray("a\\xFF.bmp") << QString("a\\\\xFF.bmp");
  QTest::newRow("Hebrew letters stay")
      << QByteArray("\xd7\xa9\xd7\x9c.bmp") << QString::fromUtf8("של.bmp");
  QTest::newRow("emoji stays") << QByteArray("\xf0\x9f\x93\xb7.bmp") << QString::fromUtf8("📷.bmp");
}

void TestPaths::shownNameHidesAndReordersNothing() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, shown);
  QCOMPARE(zel::DisplayName(zel::FromFsName(bytes)), shown);
}

QTEST_MAIN(TestPaths)
#include "test_paths.moc"
