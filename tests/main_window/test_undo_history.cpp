// The undo history on its own: steps come back exactly, in order, within the budget.
#include <QTest>
#include <vector>

#include <zel/undo_history.h>
#include <zel_test/image_compare.h>

namespace {

// Picture number `n`: a distinct picture of a size and format of its own.
ZelImage Numbered(int n) {
  // Size, format and depth change with n, so an undo that restored only the pixels would show: 3
  // gives 13 by 8 in kColor with depth 32, 4 gives 14 by 9 in kGray with its depth left alone.
  ZelImage image =
      DistinctPicture(10 + n, 8 + n % 3, n % 2 == 0 ? ZelImage::kGray : ZelImage::kColor);
  image.Row(0)[0] = uint8_t(n);
  if (n % 3 == 0) image.SetBitDepth(n % 2 == 0 ? 1 : 32);
  return image;
}

}  // namespace

// Each slot builds its own history, so the tests share no state. The current picture stays with
// the caller: Push gets the state before a change, and Undo and Redo overwrite the picture passed
// to them.
class TestUndoHistory : public QObject {
  Q_OBJECT

 private slots:
  void undoThenRedoComeBackExactly();
  void newStepDropsRedo();
  void budgetDropsOldestFirst_data();
  void budgetDropsOldestFirst();
  void pictureLargerThanBudgetEmptiesHistory();
  void zeroBudgetKeepsNothing();
  void spareIsReused();
};

void TestUndoHistory::undoThenRedoComeBackExactly() {
  UndoHistory history;
  QCOMPARE(history.Budget(), std::size_t{256} << 20);
  std::vector<ZelImage> states;
  ZelImage current = Numbered(0);
  for (int n = 1; n <= 6; ++n) {
    states.push_back(current);
    ZelImage before = current;
    current = Numbered(n);
    history.Push(std::move(before));
  }
  // The newest picture is never pushed. Undo has to take it from current, or the last redo below
  // couldn't bring it back.
  const ZelImage last = current;
  for (int n = 5; n >= 0; --n) {
    QVERIFY(history.Undo(current));
    QVERIFY2(SamePicture(current, states[n]), qPrintable(QString::number(n)));
    QCOMPARE(current.BitDepth(), states[n].BitDepth());
    QCOMPARE(current.ColorMode(), states[n].ColorMode());
  }
  QVERIFY(!history.Undo(current));
  QVERIFY(SamePicture(current, states[0]));
  for (int n = 1; n <= 5; ++n) {
    QVERIFY(history.Redo(current));
    QVERIFY(SamePicture(current, states[n]));
  }
  QVERIFY(history.Redo(current));
  QVERIFY(SamePicture(current, last));
  QVERIFY(!history.Redo(current));
  QVERIFY(SamePicture(current, last));
}

void TestUndoHistory::newStepDropsRedo() {
  UndoHistory history;
  ZelImage current = Numbered(1);
  history.Push(Numbered(0));
  history.Push(Numbered(1));
  current = Numbered(2);
  QVERIFY(history.Undo(current));
  QCOMPARE(history.RedoCount(), std::size_t{1});
  // The redo step led to Numbered(2), which doesn't follow from the new step, so the push drops it
  // and Bytes() counts just the two undo steps.
  history.Push(Numbered(1));
  QCOMPARE(history.RedoCount(), std::size_t{0});
  QCOMPARE(history.UndoCount(), std::size_t{2});
  QCOMPARE(history.Bytes(), Numbered(0).ByteSize() + Numbered(1).ByteSize());
}

void TestUndoHistory::budgetDropsOldestFirst_data() {
  QTest::addColumn<int>("fit");  // steps the budget holds
  QTest::newRow("one") << 1;
  QTest::newRow("three") << 3;
}

void TestUndoHistory::budgetDropsOldestFirst() {
  QFETCH(int, fit);
  // Equal sizes, so the budget holds exactly `fit` steps.
  const auto picture = [](int n) {
    ZelImage image = DistinctPicture(16, 16, ZelImage::kGray);
    image.Row(3)[3] = uint8_t(n);
    return image;
  };
  // The 5 extra bytes are too few for another picture. With fit at 3, pushing pictures 0 to 7
  // leaves 5, 6 and 7, and the undo loop visits 7, 6, 5 before Undo returns false.
  UndoHistory history(picture(0).ByteSize() * fit + 5);
  ZelImage current = picture(0);
  for (int n = 1; n <= 8; ++n) {
    history.Push(std::move(current));
    current = picture(n);
    QVERIFY(history.Bytes() <= history.Budget());
  }
  QCOMPARE(history.UndoCount(), std::size_t(fit));
  for (int n = 7; n > 7 - fit; --n) {
    QVERIFY(history.Undo(current));
    QVERIFY(SamePicture(current, picture(n)));
    QVERIFY(history.Bytes() <= history.Budget());
  }
  QVERIFY(!history.Undo(current));
  // Every step fits beside the others, so redo leads back to the newest picture.
  int redone = 0;
  while (history.Redo(current)) ++redone;
  QCOMPARE(redone, fit);
  QVERIFY(SamePicture(current, picture(8)));
}

void TestUndoHistory::pictureLargerThanBudgetEmptiesHistory() {
  const ZelImage small = DistinctPicture(8, 8, ZelImage::kGray);
  UndoHistory history(small.ByteSize() * 4);
  history.Push(ZelImage(small));
  history.Push(ZelImage(small));
  // This has 64 times the pixels of a small picture, against a budget of four. The older steps go
  // too, since undoing to them would skip the state that couldn't be kept.
  history.Push(DistinctPicture(64, 64, ZelImage::kGray));
  QCOMPARE(history.UndoCount(), std::size_t{0});
  QCOMPARE(history.Bytes(), std::size_t{0});
  ZelImage current = small;
  QVERIFY(!history.Undo(current));
}

void TestUndoHistory::zeroBudgetKeepsNothing() {
  UndoHistory history;
  history.Push(Numbered(1));
  // The step pushed under the default budget has to go at once, and neither it nor the later push
  // may leave a buffer behind as a spare.
  history.SetBudget(0);
  QVERIFY(!history.Enabled());
  QCOMPARE(history.UndoCount(), std::size_t{0});
  history.Push(Numbered(2));
  QCOMPARE(history.UndoCount(), std::size_t{0});
  QVERIFY(!history.TakeSpare());
}

void TestUndoHistory::spareIsReused() {
  const ZelImage picture = DistinctPicture(16, 16, ZelImage::kGray);
  UndoHistory history(picture.ByteSize());
  history.Push(ZelImage(picture));
  history.Push(ZelImage(picture));  // the first step's buffer becomes the spare
  QCOMPARE(history.UndoCount(), std::size_t{1});
  std::optional<ZelImage> spare = history.TakeSpare();
  QVERIFY(spare.has_value());
  // The spare is handed over once; after that the history has none until another buffer is freed.
  QVERIFY(!history.TakeSpare());
}

QTEST_GUILESS_MAIN(TestUndoHistory)
#include "test_undo_history.moc"
