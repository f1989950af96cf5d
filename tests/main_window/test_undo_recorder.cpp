// The undo recorder on one working image: each way a command changes the
// picture gives one step that brings it back exactly, none when nothing
// changed, and pictures are handed over rather than copied.
#include <QTest>

#include <zel/undo_recorder.h>
#include <zel_test/image_compare.h>

namespace {

enum class Change { kInPlace, kCopy, kBlacken };

// A picture of its own for each `n`.
ZelImage Variant(int width, int height, int n) {
  ZelImage image = DistinctPicture(width, height, ZelImage::kGray);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.Row(y)[x] ^= uint8_t(n * 37);
  }
  return image;
}

}  // namespace

Q_DECLARE_METATYPE(Change)

class TestUndoRecorder : public QObject {
  Q_OBJECT

 private slots:
  void eachChangeIsOneStep_data();
  void eachChangeIsOneStep();
  void picturesAreHandedOver();
  void failedCopyPutsPictureBack_data();
  void failedCopyPutsPictureBack();
  void undoOffKeepsNothing();
};

void TestUndoRecorder::eachChangeIsOneStep_data() {
  QTest::addColumn<Change>("change");
  QTest::addColumn<bool>("changes");  // false: the command leaves the picture as it was
  QTest::newRow("in place") << Change::kInPlace << true;
  QTest::newRow("in place, nothing changed") << Change::kInPlace << false;
  QTest::newRow("copy of a result") << Change::kCopy << true;
  QTest::newRow("copy of the same picture") << Change::kCopy << false;
  QTest::newRow("black, then painted") << Change::kBlacken << true;
}

void TestUndoRecorder::eachChangeIsOneStep() {
  QFETCH(Change, change);
  QFETCH(bool, changes);
  ZelImage image = DistinctPicture(13, 7, ZelImage::kColor);
  image.SetBitDepth(32);
  const ZelImage before = image;
  UndoRecorder undo(image);
  ZelImage result = changes ? DistinctPicture(6, 9, ZelImage::kGray) : before;
  switch (change) {
    case Change::kInPlace:
      undo.Keep();
      if (changes) result.CopyTo(image);
      break;
    case Change::kCopy:
      undo.SetAside(result);
      result.CopyTo(image);
      break;
    case Change::kBlacken:
      undo.Blacken();
      QCOMPARE(image.Width(), before.Width());
      QCOMPARE(image.BitDepth(), before.BitDepth());
      QCOMPARE(int(image.Row(6)[38]), 0);
      image.Row(0)[0] = 99;
      result = image;
      break;
  }
  undo.Record();
  QVERIFY(SamePicture(image, result));
  QCOMPARE(undo.History().UndoCount(), std::size_t(changes ? 1 : 0));
  if (!changes) return;
  QVERIFY(undo.Undo());
  QVERIFY(SamePicture(image, before));
  QVERIFY(undo.Redo());
  QVERIFY(SamePicture(image, result));
}

// The replaced picture becomes the step in its own buffer, and the buffer of a
// step the budget drops takes the next copy.
void TestUndoRecorder::picturesAreHandedOver() {
  ZelImage image = DistinctPicture(64, 32, ZelImage::kGray);
  UndoRecorder undo(image);
  undo.History().SetBudget(image.ByteSize());
  const uint8_t* first = image.Data();
  const auto command = [&](int n) {
    const ZelImage result = Variant(64, 32, n);
    undo.SetAside(result);
    result.CopyTo(image);
    undo.Record();
  };
  command(1);
  QVERIFY(image.Data() != first);
  QVERIFY(undo.Undo());
  QCOMPARE(image.Data(), first);
  QVERIFY(undo.Redo());
  command(2);  // the budget holds one step: the first is dropped, its buffer kept
  QCOMPARE(undo.History().UndoCount(), std::size_t{1});
  command(3);
  QCOMPARE(image.Data(), first);
}

void TestUndoRecorder::failedCopyPutsPictureBack_data() {
  QTest::addColumn<Change>("change");
  QTest::addColumn<bool>("done");  // whether the change happened before the failure
  QTest::newRow("copy never made") << Change::kCopy << false;
  QTest::newRow("copy made") << Change::kCopy << true;
  QTest::newRow("in place, part done") << Change::kInPlace << true;
}

void TestUndoRecorder::failedCopyPutsPictureBack() {
  QFETCH(Change, change);
  QFETCH(bool, done);
  ZelImage image = DistinctPicture(20, 10, ZelImage::kGray);
  const ZelImage before = image;
  const ZelImage result = Variant(20, 10, 5);
  UndoRecorder undo(image);
  if (change == Change::kCopy) {
    undo.SetAside(result);
    if (done) result.CopyTo(image);
  } else {
    undo.Keep();
    image.Row(3)[4] ^= 0xFF;
  }
  undo.RecordAfterFailure();
  QCOMPARE(undo.History().UndoCount(), std::size_t(done ? 1 : 0));
  if (change == Change::kCopy) QVERIFY(SamePicture(image, done ? result : before));
  if (done) {
    QVERIFY(undo.Undo());
    QVERIFY(SamePicture(image, before));
  }
}

void TestUndoRecorder::undoOffKeepsNothing() {
  ZelImage image = DistinctPicture(20, 10, ZelImage::kGray);
  UndoRecorder undo(image);
  undo.History().SetBudget(0);
  const uint8_t* buffer = image.Data();
  const ZelImage result = Variant(20, 10, 5);
  undo.SetAside(result);
  result.CopyTo(image);
  undo.Record();
  undo.Blacken();
  undo.Record();
  QCOMPARE(image.Data(), buffer);  // the copy went over the old picture
  QCOMPARE(undo.History().UndoCount(), std::size_t{0});
  QVERIFY(!undo.Undo());
}

QTEST_GUILESS_MAIN(TestUndoRecorder)
#include "test_undo_recorder.moc"
