/*
 * Checks two ways of turning text into a double: ReadLeadingNumber, which takes what it can from
 * the start of a text, and ConvertNumber, which wants the whole text to be a number in a given
 * locale. Qt Test runs each test slot once per row of its _data slot. Both readers return a
 * NumberReading, whose status is compared before its value. The rows fix the rule that a refused
 * or out-of-range text gives the value 0.
 */
#include <QTest>
#include <cmath>

#include <zel/number_readers.h>

Q_DECLARE_METATYPE(NumberStatus)

class TestNumberReaders : public QObject {
  Q_OBJECT

 private slots:
  void leadingNumber_data();
  void leadingNumber();
  void strictNumber_data();
  void strictNumber();
};

void TestNumberReaders::leadingNumber_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("expected");
  QTest::addColumn<NumberStatus>("status");
  const auto ok = NumberStatus::kOk;
  QTest::newRow("unit after number") << "12.5px" << 12.5 << ok;
  QTest::newRow("negative") << "-3" << -3.0 << ok;
  QTest::newRow("letters") << "abc" << 0.0 << ok;
  QTest::newRow("empty") << "" << 0.0 << ok;
  QTest::newRow("comma ends the number") << "1,5" << 1.0 << ok;
  // Blanks, tabs and line feeds are skipped even between digits, so this reads as 12 and not as 1.
  QTest::newRow("blanks inside") << " 1 2" << 12.0 << ok;
  QTest::newRow("tabs and line feeds") << "\t1\n.\t5" << 1.5 << ok;
  QTest::newRow("hexadecimal") << "&HFF" << 255.0 << ok;
  QTest::newRow("hexadecimal lower case") << "&hff!" << 255.0 << ok;
  QTest::newRow("octal") << "&O17" << 15.0 << ok;
  // A digit outside the base ends the number: 1 * 8 + 7 = 15, and the 8 is left unread.
  QTest::newRow("octal stops at 8") << "&O178" << 15.0 << ok;
  QTest::newRow("ampersand alone") << "&" << 0.0 << ok;
  QTest::newRow("exponent") << "1e3" << 1000.0 << ok;
  QTest::newRow("exponent with sign") << "2.5E-2x" << 0.025 << ok;
  // An exponent counts only once it has a digit; otherwise the result is the 7 in front of it.
  QTest::newRow("exponent without digits") << "7e" << 7.0 << ok;
  QTest::newRow("exponent sign without digits") << "7e+" << 7.0 << ok;
  QTest::newRow("fraction only") << "-.5" << -0.5 << ok;
  QTest::newRow("plus sign") << "+4" << 4.0 << ok;
  QTest::newRow("sign alone") << "-" << 0.0 << ok;
  QTest::newRow("period alone") << "." << 0.0 << ok;
  QTest::newRow("two periods") << "1.2.3" << 1.2 << ok;
  QTest::newRow("non-ASCII digit ends it") << QString::fromUtf8("3\u0663") << 3.0 << ok;
  QTest::newRow("tiny rounds to zero") << "1e-400" << 0.0 << ok;
  // Too small rounds to 0 and stays kOk, while too large is reported, so only the status tells the
  // two zeros apart.
  QTest::newRow("beyond a double") << "1e400" << 0.0 << NumberStatus::kOutOfRange;
  QTest::newRow("long digits beyond a double")
      << QString(400, u'9') << 0.0 << NumberStatus::kOutOfRange;
  // This exponent doesn't fit a 32-bit int; it must not wrap round into a small one.
  QTest::newRow("huge exponent") << "1e99999999999" << 0.0 << NumberStatus::kOutOfRange;
}

void TestNumberReaders::leadingNumber() {
  QFETCH(QString, text);
  QFETCH(double, expected);
  QFETCH(NumberStatus, status);
  const NumberReading reading = ReadLeadingNumber(text);
  QCOMPARE(reading.status, status);
  // QCOMPARE allows doubles a small relative difference, so 0.025 needn't match to the last bit,
  // but an expected 0 has to be met exactly.
  QCOMPARE(reading.value, expected);
}

void TestNumberReaders::strictNumber_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("expected");
  QTest::addColumn<NumberStatus>("status");
  const auto ok = NumberStatus::kOk;
  const auto nan = NumberStatus::kNotANumber;
  QTest::newRow("period: whole") << "en_US"
                                 << "30" << 30.0 << ok;
  QTest::newRow("period: fraction") << "en_US"
                                    << "30.5" << 30.5 << ok;
  QTest::newRow("period: comma is grouping") << "en_US"
                                             << "1,000" << 1000.0 << ok;
  QTest::newRow("period: blanks around") << "en_US"
                                         << " -45 " << -45.0 << ok;
  QTest::newRow("period: unit after") << "en_US"
                                      << "30deg" << 0.0 << nan;
  QTest::newRow("period: empty") << "en_US"
                                 << "" << 0.0 << nan;
  QTest::newRow("period: infinity") << "en_US"
                                    << "inf" << 0.0 << nan;
  QTest::newRow("period: nan") << "en_US"
                               << "nan" << 0.0 << nan;
  QTest::newRow("period: beyond a double") << "en_US"
                                           << "1e400" << 0.0 << NumberStatus::kOutOfRange;
  QTest::newRow("period: tiny") << "en_US"
                                << "1e-400" << 0.0 << ok;
  QTest::newRow("comma: fraction") << "de_DE"
                                   << "30,5" << 30.5 << ok;
  // In de_DE the period is the grouping mark. No group of three digits follows it here, so the
  // text is refused rather than read as 305.
  QTest::newRow("comma: period refused") << "de_DE"
                                         << "30.5" << 0.0 << nan;
  QTest::newRow("comma: beyond a double") << "de_DE"
                                          << "-2e999" << 0.0 << NumberStatus::kOutOfRange;
}

void TestNumberReaders::strictNumber() {
  QFETCH(QString, locale);
  QFETCH(QString, text);
  QFETCH(double, expected);
  QFETCH(NumberStatus, status);
  const NumberReading reading = ConvertNumber(text, QLocale(locale));
  QCOMPARE(reading.status, status);
  QCOMPARE(reading.value, expected);
}

QTEST_APPLESS_MAIN(TestNumberReaders)
#include "test_number_readers.moc"
