// What a save keeps of the file it replaces, what it refuses, and what a
// crash at any moment leaves behind.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <zel/zel_bmp_codec.h>
#include <zel/zel_file_access.h>
#include <zel_test/file_access_calls.h>
#include <zel_test/image_compare.h>
#include <zel_test/test_files.h>

namespace {

constexpr int kNone = int(ZelFileError::kNone);
constexpr int kCannotWrite = int(ZelFileError::kCannotWrite);
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4242;

QByteArray Encoded(const ZelImage& image) {
  zel::bmp::MemorySink sink;
  zel::bmp::EncodeBmp(image, sink);
  return QByteArray(reinterpret_cast<const char*>(sink.Bytes().data()),
                    qsizetype(sink.Bytes().size()));
}

struct stat Stat(const QString& path) {
  struct stat st {};
  if (lstat(path.toLocal8Bit().constData(), &st) != 0) st.st_ino = 0;
  return st;
}

// The temporary files a save of `name` may make in `folder`.
QStringList Temporaries(const QString& folder, const QString& name) {
  const QRegularExpression own("^\\." + QRegularExpression::escape(name) + "\\..*\\.tmp$");
  return QDir(folder)
      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
      .filter(own);
}

// Runs `body` in a child process and gives its wait status; a child that has
// not ended after `seconds` is killed (and reads as killed by SIGKILL).
template <typename Body>
int RunInChild(Body body, int seconds = 20) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  QElapsedTimer timer;
  timer.start();
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (timer.elapsed() > seconds * 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status;
}

// Runs the rest of the scope with the effective user `uid` (root only).
class EffectiveUser {
 public:
  explicit EffectiveUser(uid_t uid) : changed_(geteuid() == 0 && seteuid(uid) == 0) {}
  ~EffectiveUser() {
    if (changed_ && seteuid(0) != 0) qFatal("cannot return to root");
  }
  bool changed() const { return changed_; }

 private:
  bool changed_;
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

#if defined(__x86_64__)
// Makes every later call `nr` on this thread whose third argument is `third`
// fail with `error`.
bool FailCalls(uint32_t nr, uint32_t third, uint32_t error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, third, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// Makes every later writev of a single buffer on this thread fail with EIO
// (x86-64 only): a save then writes its first batch (the header and the first
// rows) and fails part-way, as on a device error.
bool FailSingleBufferWrites() {
#if defined(__x86_64__)
  return FailCalls(__NR_writev, 1, EIO);
#else
  return false;
#endif
}

// Makes every later open of an existing copy on this thread fail with ENOENT
// (x86-64 only), as the saver opens a copy it may take over (read-only, not
// following a link, not waiting): a save then misses a copy that is there, as
// when another save makes it just after the look.
bool MissCopiesWhenLooking() {
#if defined(__x86_64__)
  return FailCalls(__NR_openat, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, ENOENT);
#else
  return false;
#endif
}

// The copy of the old bytes a save in place keeps beside `target`.
QString BesideCopy(const QString& target) {
  const QFileInfo info(target);
  return info.dir().filePath("." + info.fileName() + ".old.bmp");
}

// A private folder for the copies that cannot be kept beside a file, in place
// of the user's own for the rest of the scope; given to `owner` (root only).
class StateFolder {
 public:
  explicit StateFolder(uid_t owner = geteuid()) : old_(qgetenv("XDG_STATE_HOME")) {
    chmod(dir_.path().toLocal8Bit().constData(), 0700);
    if (owner != geteuid()) chown(dir_.path().toLocal8Bit().constData(), owner, owner);
    qputenv("XDG_STATE_HOME", dir_.path().toLocal8Bit());
  }
  ~StateFolder() { qputenv("XDG_STATE_HOME", old_); }
  QString CopiesPath() const { return dir_.filePath("zelsample/in-place-copies"); }
  // The copies (and notes) the folder holds.
  QStringList Copies() const { return QDir(CopiesPath()).entryList(QDir::Files | QDir::Hidden); }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
};

// Gives a folder back its owner's full access at the end of the scope.
class RestoreMode {
 public:
  explicit RestoreMode(const QString& path) : path_(path.toLocal8Bit()) {}
  ~RestoreMode() { chmod(path_.constData(), 0700); }

 private:
  QByteArray path_;
};

}  // namespace

class TestFileSave : public QObject {
  Q_OBJECT

 private slots:
  void inPlaceSaveKeepsFile_data();
  void inPlaceSaveKeepsFile();
  void inPlaceFailureKeepsFile();
  void inPlaceWriteErrorPutsOldFileBack();
  void renameKeepsGroupAndMode();
  void refusesPipesAndSockets_data();
  void refusesPipesAndSockets();
  void fileSizeLimitGivesCodeNotSignal();
  void removesStaleTemporaryFiles();
  void inPlaceCopyLeftByACrash_data();
  void inPlaceCopyLeftByACrash();
  void saveInProgressKeepsItsCopy_data();
  void saveInProgressKeepsItsCopy();
  void crashLeavesOldOrNewFile_data();
  void crashLeavesOldOrNewFile();
};

void TestFileSave::inPlaceSaveKeepsFile_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("hard link") << "hard link";
  QTest::newRow("another user's shared file, saved by root") << "other owner, root";
  QTest::newRow("another user's shared file, saved by a user") << "other owner, user";
  QTest::newRow("writable file in a read-only folder") << "read-only folder";
  QTest::newRow("own file of a group the saver is not in") << "foreign group";
  QTest::newRow("hard link to a larger old file") << "hard link, larger old file";
}

// A file a rename would change in more than its bytes is rewritten in place:
// the same inode keeps its owner, mode and every name, and holds exactly the
// new file (a longer old file is cut to the new length).
void TestFileSave::inPlaceSaveKeepsFile() {
  QFETCH(QString, kind);
  const bool root = geteuid() == 0;
  if ((kind.startsWith("other owner") || kind == "foreign group") && !root) {
    QSKIP("only root can give a file away");
  }
  QTemporaryDir dir;
  const QString target = dir.filePath("picture.bmp");
  const QString other_name = dir.filePath("other name.bmp");
  const ZelImage old_picture = DistinctPicture(kind.endsWith("larger old file") ? 300 : 5, 4, 1);
  QCOMPARE(Save(target, old_picture), kNone);
  QByteArray dir_path = dir.path().toLocal8Bit();
  const QByteArray target_path = target.toLocal8Bit();
  uid_t saver = geteuid();
  if (kind.startsWith("hard link")) {
    QCOMPARE(link(target_path.constData(), other_name.toLocal8Bit().constData()), 0);
  } else if (kind.startsWith("other owner")) {
    QCOMPARE(chown(target_path.constData(), kOtherUser, kOtherUser), 0);
    QCOMPARE(chmod(target_path.constData(), 0666), 0);
    QCOMPARE(chmod(dir_path.constData(), 0777), 0);
    if (kind.endsWith("user")) saver = kNobody;
  } else if (kind == "foreign group") {
    // The saver owns the file but may not give a new one its group.
    QCOMPARE(chown(target_path.constData(), kNobody, kOtherUser), 0);
    QCOMPARE(chmod(dir_path.constData(), 0777), 0);
    saver = kNobody;
  } else if (kind == "read-only folder") {
    // As root the folder is read-only only to another user.
    if (root) {
      QCOMPARE(chown(target_path.constData(), kNobody, kNobody), 0);
      saver = kNobody;
    }
    QCOMPARE(chmod(dir_path.constData(), 0555), 0);
  }
  const struct stat before = Stat(target);
  const ZelImage picture = DistinctPicture(64, 33, 0);
  const StateFolder state(saver);
  std::string detail;
  int32_t code = -1;
  {
    const EffectiveUser user(saver);
    code = Save(target, picture, &detail);
  }
  QCOMPARE(chmod(dir_path.constData(), 0700), 0);
  QVERIFY2(code == kNone, detail.c_str());
  const struct stat after = Stat(target);
  QCOMPARE(after.st_ino, before.st_ino);
  QCOMPARE(after.st_uid, before.st_uid);
  QCOMPARE(after.st_gid, before.st_gid);
  QCOMPARE(after.st_mode, before.st_mode);
  QCOMPARE(after.st_nlink, before.st_nlink);
  QCOMPARE(ReadAll(target), Encoded(picture));
  if (kind.startsWith("hard link")) QCOMPARE(ReadAll(other_name), Encoded(picture));
  QVERIFY(Temporaries(dir.path(), "picture.bmp").isEmpty());
  QVERIFY(!QFileInfo::exists(BesideCopy(target)));
  QCOMPARE(state.Copies(), QStringList());
}

// An in-place rewrite reserves the new size first: on a full file system it
// fails before a byte of the old file changes. Runs in a child with a small
// private tmpfs (root, in a mount namespace of its own).
void TestFileSave::inPlaceFailureKeepsFile() {
  if (geteuid() != 0) QSKIP("mounting a small file system needs root");
  QTemporaryDir dir;
  const QString mount_point = dir.filePath("small");
  QVERIFY(QDir(dir.path()).mkdir("small"));
  const QString target = mount_point + "/picture.bmp";
  const QString other_name = mount_point + "/other name.bmp";
  const QByteArray old_bytes = Encoded(DistinctPicture(40, 30, 1));
  const int status = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point.toLocal8Bit().constData(), "tmpfs", 0, "size=192k") != 0) {
      return 77;
    }
    if (WriteTestFile(dir, "small/picture.bmp", old_bytes).isEmpty() ||
        link(target.toLocal8Bit().constData(), other_name.toLocal8Bit().constData()) != 0) {
      return 2;
    }
    std::string detail;
    // 246 kB: more than the file system has left.
    if (Save(target, DistinctPicture(512, 480, 0), &detail) != kCannotWrite) return 3;
    if (detail.find("No space left on device") == std::string::npos) return 4;
    if (ReadAll(target) != old_bytes || ReadAll(other_name) != old_bytes) return 5;
    if (QFileInfo(target).size() != old_bytes.size()) return 6;
    return 0;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) QSKIP("no private mount possible here");
  QVERIFY2(WIFEXITED(status), qPrintable(QString("status %1").arg(status)));
  QCOMPARE(WEXITSTATUS(status), 0);
}

// A rewrite in place that fails part-way (a device error after the first
// rows) puts the old bytes back from the copy, reports it, and removes the
// copy. Runs in a child, whose writes are made to fail.
void TestFileSave::inPlaceWriteErrorPutsOldFileBack() {
  QTemporaryDir dir;
  const QString target = dir.filePath("picture.bmp");
  const QByteArray old_bytes = Encoded(DistinctPicture(300, 200, 1));
  QVERIFY(!WriteTestFile(dir, "picture.bmp", old_bytes).isEmpty());
  QCOMPARE(link(target.toLocal8Bit().constData(), dir.filePath("second.bmp").toLocal8Bit()), 0);
  const int status = RunInChild([&] {
    if (!FailSingleBufferWrites()) return 77;
    std::string detail;
    // Four batches of rows: the first goes out, the second fails.
    if (Save(target, DistinctPicture(1000, 1000, 0), &detail) != kCannotWrite) return 1;
    if (detail.find("Input/output error") == std::string::npos) return 2;
    if (detail.find("the old file was put back") == std::string::npos) return 3;
    return 0;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) QSKIP("no system call filter here");
  QVERIFY2(WIFEXITED(status), qPrintable(QString("status %1").arg(status)));
  QCOMPARE(WEXITSTATUS(status), 0);
  QCOMPARE(ReadAll(target), old_bytes);
  QVERIFY(!QFileInfo::exists(BesideCopy(target)));
  QVERIFY(Temporaries(dir.path(), "picture.bmp").isEmpty());
}

// A file the saver owns with one name is replaced by a rename; the new file
// takes the old one's group and mode.
void TestFileSave::renameKeepsGroupAndMode() {
  QTemporaryDir dir;
  const QString target = dir.filePath("picture.bmp");
  QCOMPARE(Save(target, DistinctPicture(3, 3, 0)), kNone);
  const QByteArray path = target.toLocal8Bit();
  QCOMPARE(chmod(path.constData(), 0604), 0);
  if (geteuid() == 0) QCOMPARE(chown(path.constData(), 0, kOtherUser), 0);
  const struct stat before = Stat(target);
  const ZelImage picture = DistinctPicture(9, 2, 1);
  QCOMPARE(Save(target, picture), kNone);
  const struct stat after = Stat(target);
  QVERIFY(after.st_ino != before.st_ino);
  QCOMPARE(after.st_gid, before.st_gid);
  QCOMPARE(after.st_mode, before.st_mode);
  QCOMPARE(ReadAll(target), Encoded(picture));
  QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           QStringList{"picture.bmp"});
}

void TestFileSave::refusesPipesAndSockets_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("pipe without a reader") << "pipe"
                                         << "named pipe";
  QTest::newRow("pipe whose reader does not read") << "pipe, stalled reader"
                                                   << "named pipe";
  QTest::newRow("pipe whose reader went away") << "pipe, reader gone"
                                               << "named pipe";
  QTest::newRow("socket") << "socket"
                          << "socket";
}

// A pipe or a socket is refused at once: the save neither waits for a reader
// nor blocks on a full pipe, and SIGPIPE does not end the program. Runs in a
// child so that a fault cannot hang or end the test.
void TestFileSave::refusesPipesAndSockets() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const QString target = dir.filePath("picture.bmp");
  const QByteArray path = target.toLocal8Bit();
  int keep_open = -1;
  if (kind == "socket") {
    keep_open = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QCOMPARE(bind(keep_open, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    QCOMPARE(listen(keep_open, 1), 0);
  } else {
    QCOMPARE(mkfifo(path.constData(), 0644), 0);
  }
  const int status = RunInChild(
      [&] {
        int reader = -1;
        if (kind.startsWith("pipe,")) reader = open(path.constData(), O_RDONLY | O_NONBLOCK);
        std::thread going_away;
        if (kind == "pipe, reader gone") {
          // The reader leaves while the pipe is full.
          going_away = std::thread([reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            close(reader);
          });
        }
        std::string detail;
        const int32_t code = Save(target, DistinctPicture(512, 480, 0), &detail);
        if (going_away.joinable()) going_away.join();
        if (code != kCannotWrite) return 1;
        if (detail.find(reason.toStdString()) == std::string::npos) return 2;
        return 0;
      },
      10);
  if (keep_open >= 0) close(keep_open);
  QVERIFY2(WIFEXITED(status),
           qPrintable(QString("the save ended by signal %1").arg(WTERMSIG(status))));
  QCOMPARE(WEXITSTATUS(status), 0);
  struct stat st = Stat(target);
  QVERIFY(kind == "socket" ? S_ISSOCK(st.st_mode) : S_ISFIFO(st.st_mode));
  QVERIFY(Temporaries(dir.path(), "picture.bmp").isEmpty());
}

// Under a file size limit the default SIGXFSZ would end the process: the save
// gives code 7 instead, and leaves the thread's signal mask and the
// process's handlers as they were.
void TestFileSave::fileSizeLimitGivesCodeNotSignal() {
  QTemporaryDir dir;
  const QString target = dir.filePath("picture.bmp");
  const QString fresh = dir.filePath("fresh.bmp");
  const QByteArray old_bytes = Encoded(DistinctPicture(3, 3, 0));
  QVERIFY(!WriteTestFile(dir, "picture.bmp", old_bytes).isEmpty());
  const int status = RunInChild([&] {
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t mask_before;
    sigemptyset(&mask_before);
    sigaddset(&mask_before, SIGUSR1);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    const rlimit limit{4096, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    const ZelImage picture = DistinctPicture(512, 480, 1);
    for (const QString& path : {target, fresh}) {
      std::string detail;
      if (Save(path, picture, &detail) != kCannotWrite) return 1;
      if (detail.find("File too large") == std::string::npos) return 2;
    }
    if (ReadAll(target) != old_bytes || QFileInfo::exists(fresh)) return 3;
    sigset_t mask_after;
    sigprocmask(SIG_SETMASK, nullptr, &mask_after);
    for (int s : {SIGPIPE, SIGXFSZ, SIGUSR1}) {
      if (sigismember(&mask_after, s) != sigismember(&mask_before, s)) return 4;
    }
    struct sigaction action {};
    sigaction(SIGXFSZ, nullptr, &action);
    if (action.sa_handler != SIG_DFL) return 5;
    return 0;
  });
  QVERIFY2(WIFEXITED(status),
           qPrintable(QString("the save ended by signal %1").arg(WTERMSIG(status))));
  QCOMPARE(WEXITSTATUS(status), 0);
  QVERIFY(Temporaries(dir.path(), "picture.bmp").isEmpty());
}

// A temporary file a killed save left behind (no save holds it locked) is
// removed by the next save of the same file; one a save in progress holds is
// left alone.
void TestFileSave::removesStaleTemporaryFiles() {
  QTemporaryDir dir;
  const QString target = dir.filePath("picture.bmp");
  QCOMPARE(Save(target, DistinctPicture(3, 3, 0)), kNone);
  const QString stale = WriteTestFile(dir, ".picture.bmp.0000.tmp", QByteArray(5000, 'x'));
  const QString busy = WriteTestFile(dir, ".picture.bmp.0001.tmp", QByteArray(10, 'y'));
  QVERIFY(!stale.isEmpty() && !busy.isEmpty());
  const int held = open(busy.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  QVERIFY(held >= 0);
  QCOMPARE(flock(held, LOCK_EX), 0);
  const ZelImage picture = DistinctPicture(7, 7, 1);
  QCOMPARE(Save(target, picture), kNone);
  close(held);
  QCOMPARE(ReadAll(target), Encoded(picture));
  QCOMPARE(Temporaries(dir.path(), "picture.bmp"), QStringList{".picture.bmp.0001.tmp"});
  QCOMPARE(ReadAll(busy), QByteArray(10, 'y'));
}

void TestFileSave::inPlaceCopyLeftByACrash_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<bool>("kept");  // the copy (and its note) is still there, unchanged
  QTest::newRow("copy an interrupted save left") << "left" << kNone << "" << false;
  QTest::newRow("copy left, the file now replaced by a rename")
      << "left, one name" << kNone << "" << false;
  QTest::newRow("copy held by a save in progress")
      << "held" << kCannotWrite << "another save of this file is in progress" << true;
  QTest::newRow("copy in the user's folder naming another file")
      << "other file" << kCannotWrite << "move it away first" << true;
  QTest::newRow("old file that cannot be read")
      << "write-only" << kCannotWrite << "the old file cannot be read" << false;
  QTest::newRow("copy left in the user's folder, the file now replaced by a rename")
      << "user's folder, one name" << kNone << "" << false;
  QTest::newRow("copy in the user's folder held by a save, the file replaced by a rename")
      << "user's folder, held, one name" << kNone << "" << true;
  QTest::newRow("copy in the user's folder naming another file, the file replaced by a rename")
      << "user's folder, other file, one name" << kNone << "" << true;
}

// A file rewritten in place (here: one with a second name) whose copy from an
// interrupted save is still there may be torn: the save keeps that copy, the
// last bytes known whole, until its own bytes are on disk, then removes it. A
// copy locked by another save, a copy in the user's folder that names another
// file and an old file that cannot be copied stop the save before the file
// changes. Once the file can be replaced by a rename, the copy goes with it,
// beside the file or in the user's folder, unless a save holds it or its note
// names another file.
void TestFileSave::inPlaceCopyLeftByACrash() {
  QFETCH(QString, kind);
  QFETCH(int, code);
  QFETCH(QString, reason);
  QFETCH(bool, kept);
  const bool root = geteuid() == 0;
  const bool one_name = kind.endsWith("one name");
  const bool in_users_folder = kind == "other file" || kind.startsWith("user's folder");
  const bool held_copy = kind.contains("held");
  QTemporaryDir dir;
  const RestoreMode restore(dir.path());
  const QString target = dir.filePath("picture.bmp");
  const QByteArray old_bytes = Encoded(DistinctPicture(30, 20, 1));
  const QByteArray torn = old_bytes.left(old_bytes.size() / 2) + QByteArray(200, 'x');
  QVERIFY(!WriteTestFile(dir, "picture.bmp", torn).isEmpty());
  if (!one_name) {
    QCOMPARE(link(target.toLocal8Bit().constData(), dir.filePath("second.bmp").toLocal8Bit()), 0);
  }
  const uid_t saver = root ? kNobody : geteuid();
  const StateFolder state(saver);
  QString copy = BesideCopy(target);
  QString note;
  int held = -1;
  if (in_users_folder) {
    // A copy in the user's folder, kept there while the folder took no new
    // file; an inode number used again finds another file's copy.
    const struct stat st = Stat(target);
    const QString key =
        QString("%1-%2").arg(qulonglong(st.st_dev), 0, 16).arg(qulonglong(st.st_ino), 0, 16);
    QVERIFY(QDir().mkpath(state.CopiesPath()));
    copy = state.CopiesPath() + "/" + key + ".bmp";
    QVERIFY(WriteFile(copy, old_bytes));
    note = state.CopiesPath() + "/" + key + ".path";
    QVERIFY(WriteFile(
        note,
        (kind.contains("other file") ? dir.filePath("gone.bmp") : target).toLocal8Bit() + "\n"));
    const QString folder = state.CopiesPath();
    for (QString path = folder; path.startsWith(qgetenv("XDG_STATE_HOME"));
         path = QFileInfo(path).path()) {
      chown(path.toLocal8Bit().constData(), saver, saver);
      chmod(path.toLocal8Bit().constData(), 0700);
    }
    if (!one_name) QCOMPARE(chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
  } else if (kind != "write-only") {
    QVERIFY(WriteFile(copy, old_bytes));
  }
  if (held_copy) {
    held = open(copy.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(flock(held, LOCK_EX), 0);
  }
  if (kind == "write-only") QCOMPARE(chmod(target.toLocal8Bit().constData(), 0200), 0);
  if (root) {
    // The saver may give a replacement the group of its own effective one.
    QCOMPARE(chown(target.toLocal8Bit().constData(), saver, getegid()), 0);
    if (QFileInfo::exists(copy)) QCOMPARE(chown(copy.toLocal8Bit().constData(), saver, saver), 0);
    if (!in_users_folder || one_name)
      QCOMPARE(chmod(dir.path().toLocal8Bit().constData(), 0777), 0);
  }
  const ZelImage picture = DistinctPicture(40, 10, 0);
  std::string detail;
  int32_t result = -1;
  {
    const EffectiveUser user(saver);
    result = Save(target, picture, &detail);
  }
  if (held >= 0) close(held);
  if (kind == "write-only") QCOMPARE(chmod(target.toLocal8Bit().constData(), 0600), 0);
  QVERIFY2(result == code, detail.c_str());
  QVERIFY2(detail.find(reason.toStdString()) != std::string::npos, detail.c_str());
  QCOMPARE(ReadAll(target), code == kNone ? Encoded(picture) : torn);
  if (kept) {
    QCOMPARE(ReadAll(copy), old_bytes);
    if (!note.isEmpty()) QVERIFY(QFileInfo::exists(note));
  } else {
    QVERIFY(!QFileInfo::exists(copy));
    if (!note.isEmpty()) QVERIFY(!QFileInfo::exists(note));
  }
  QVERIFY(Temporaries(dir.path(), "picture.bmp").isEmpty());
}

void TestFileSave::saveInProgressKeepsItsCopy_data() {
  QTest::addColumn<bool>("made_meanwhile");
  QTest::newRow("copy there when the save looks") << false;
  QTest::newRow("copy made while the save makes its own") << true;
}

// A save that finds, in the user's folder, the copy another save of the same
// file holds stops before the file changes, and leaves that copy and its note
// as they were, whether it sees the copy at once or only when it would give
// its own copy the name.
void TestFileSave::saveInProgressKeepsItsCopy() {
  QFETCH(bool, made_meanwhile);
#if !defined(__x86_64__)
  if (made_meanwhile) QSKIP("the missed look is made with an x86-64 system call filter");
#endif
  QTemporaryDir dir;
  const RestoreMode restore(dir.path());
  const QString target = dir.filePath("picture.bmp");
  const QByteArray old_bytes = Encoded(DistinctPicture(30, 20, 1));
  QVERIFY(!WriteTestFile(dir, "picture.bmp", old_bytes).isEmpty());
  // As root a read-only folder is read-only only to another user.
  const uid_t saver = geteuid() == 0 ? kNobody : geteuid();
  const StateFolder state(saver);
  const struct stat st = Stat(target);
  const QString key =
      QString("%1-%2").arg(qulonglong(st.st_dev), 0, 16).arg(qulonglong(st.st_ino), 0, 16);
  QVERIFY(QDir().mkpath(state.CopiesPath()));
  const QString copy = state.CopiesPath() + "/" + key + ".bmp";
  const QString note = state.CopiesPath() + "/" + key + ".path";
  const QByteArray copy_bytes = Encoded(DistinctPicture(9, 9, 0));
  const QByteArray note_bytes = target.toLocal8Bit() + "\n";
  QVERIFY(WriteFile(copy, copy_bytes));
  QVERIFY(WriteFile(note, note_bytes));
  for (const QString& path : {state.CopiesPath(), QFileInfo(state.CopiesPath()).path()}) {
    QCOMPARE(chmod(path.toLocal8Bit().constData(), 0700), 0);
  }
  if (saver != geteuid()) {
    for (const QString& path :
         {copy, note, state.CopiesPath(), QFileInfo(state.CopiesPath()).path(), target}) {
      QCOMPARE(chown(path.toLocal8Bit().constData(), saver, saver), 0);
    }
  }
  QCOMPARE(chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
  const int held = open(copy.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  QVERIFY(held >= 0);
  QCOMPARE(flock(held, LOCK_EX), 0);
  const int status = RunInChild([&] {
    if (made_meanwhile && !MissCopiesWhenLooking()) return 77;
    const EffectiveUser user(saver);
    return int(Save(target, DistinctPicture(40, 10, 0)));
  });
  close(held);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) QSKIP("no system call filter here");
  QVERIFY2(WIFEXITED(status), qPrintable(QString("wait status %1").arg(status)));
  QCOMPARE(WEXITSTATUS(status), kCannotWrite);
  QCOMPARE(ReadAll(target), old_bytes);
  QCOMPARE(ReadAll(copy), copy_bytes);
  QCOMPARE(ReadAll(note), note_bytes);
  QCOMPARE(state.Copies(), QStringList({key + ".bmp", key + ".path"}));
  QVERIFY(Temporaries(dir.path(), "picture.bmp").isEmpty());
}

void TestFileSave::crashLeavesOldOrNewFile_data() {
  QTest::addColumn<QString>("folder");  // empty: a fresh folder under the temporary one
  QTest::addColumn<QString>("kind");
  const QString shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? "/dev/shm" : "";
  QTest::newRow("replacing, temporary folder") << QString() << "replacing";
  QTest::newRow("new file, temporary folder") << QString() << "new file";
  if (!shm.isEmpty()) QTest::newRow("replacing, memory folder") << shm << "replacing";
  QTest::newRow("in place, second name, temporary folder") << QString() << "second name";
  if (!shm.isEmpty()) QTest::newRow("in place, second name, memory folder") << shm << "second name";
  QTest::newRow("in place, read-only folder") << QString() << "read-only folder";
}

// A save killed at a random moment leaves the old file or the new one, byte
// for byte, and no temporary file; only between the link of a finished
// unnamed file and its rename may a complete copy of the new file be left
// under a temporary name, for the next save to remove. A file rewritten in
// place may be torn, but then a complete copy of its old bytes is where the
// README says: beside it, or in the user's folder for copies when its folder
// takes no new file. Half the kills of a rewrite in place are aimed at the
// moments after the copy is made.
void TestFileSave::crashLeavesOldOrNewFile() {
  QFETCH(QString, folder);
  QFETCH(QString, kind);
  const bool in_place = kind == "second name" || kind == "read-only folder";
  QTemporaryDir dir(folder.isEmpty() ? QDir::tempPath() + "/zel_save_XXXXXX"
                                     : folder + "/zel_save_XXXXXX");
  QVERIFY(dir.isValid());
  const RestoreMode restore(dir.path());
  const QString target = dir.filePath("picture.bmp");
  const ZelImage pictures[2] = {DistinctPicture(1024, 1024, 1), DistinctPicture(1000, 1001, 1)};
  const QByteArray bytes[2] = {Encoded(pictures[0]), Encoded(pictures[1])};
  QCOMPARE(Save(target, pictures[0]), kNone);
  // As root a read-only folder is read-only only to another user.
  const uid_t saver = kind == "read-only folder" && geteuid() == 0 ? kNobody : geteuid();
  const StateFolder state(saver);
  if (kind == "second name") {
    QCOMPARE(link(target.toLocal8Bit().constData(), dir.filePath("second.bmp").toLocal8Bit()), 0);
  } else if (kind == "read-only folder") {
    QCOMPARE(chown(target.toLocal8Bit().constData(), saver, saver), 0);
    QCOMPARE(chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
  }
  const struct stat identity = Stat(target);
  const QString copy_path = kind == "read-only folder"
                                ? state.CopiesPath() + QString("/%1-%2.bmp")
                                                           .arg(qulonglong(identity.st_dev), 0, 16)
                                                           .arg(qulonglong(identity.st_ino), 0, 16)
                                : BesideCopy(target);
  auto save = [&](int which) {
    const EffectiveUser user(saver);
    return Save(target, pictures[which]);
  };
  int current = 0;  // which picture the file holds; -1 none

  // How long one save takes in a child, the span the kills are spread over.
  QElapsedTimer timer;
  timer.start();
  const int status = RunInChild([&] { return save(1) == kNone ? 0 : 1; });
  QCOMPARE(status, 0);
  qint64 span_us = std::max<qint64>(timer.nsecsElapsed() / 1000, 500);
  current = 1;

  QRandomGenerator random(12345);
  int rounds_old = 0;
  int rounds_new = 0;
  int rounds_torn = 0;
  for (int round = 0; round < 60; ++round) {
    // A span far from the real duration would put every kill before or after
    // the save: it is corrected as the rounds show.
    if (round % 15 == 14 && rounds_new == 0) span_us *= 2;
    if (round % 15 == 14 && rounds_old + rounds_torn == 0) {
      span_us = std::max<qint64>(span_us / 2, 100);
    }
    if (kind == "new file") {
      if (QFileInfo::exists(target)) QVERIFY(QFile::remove(target));
      current = -1;
    }
    // A torn file came from `current`, the last picture it held whole.
    const int next = current == 0 ? 1 : 0;
    const QByteArray copy_before = ReadAll(copy_path);
    const pid_t pid = fork();
    if (pid == 0) _exit(save(next) == kNone ? 0 : 1);
    if (in_place && round % 2 == 1) {
      // Aimed at the rewrite itself: once the copy is there, the file is
      // about to change.
      const QByteArray copy_name = copy_path.toLocal8Bit();
      QElapsedTimer waited;
      waited.start();
      struct stat st {};
      while (stat(copy_name.constData(), &st) != 0 && waited.nsecsElapsed() / 1000 < span_us * 2) {
      }
      std::this_thread::sleep_for(
          std::chrono::microseconds(random.bounded(qint64(span_us / 8) + 1)));
    } else {
      std::this_thread::sleep_for(
          std::chrono::microseconds(random.bounded(qint64(span_us * 5 / 4) + 1)));
    }
    kill(pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);

    const QByteArray now = ReadAll(target);
    const bool exists = QFileInfo::exists(target);
    const bool copy_exists = QFileInfo::exists(copy_path);
    const QByteArray copy = ReadAll(copy_path);
    if (copy_exists) {
      QVERIFY2(in_place && (copy == bytes[0] || copy == bytes[1]),
               qPrintable(QString("round %1: the copy of the old file is not complete (%2 bytes)")
                              .arg(round)
                              .arg(copy.size())));
    }
    if (exists && now == bytes[next]) {
      current = next;
      ++rounds_new;
    } else if ((current < 0 && !exists) || (current >= 0 && now == bytes[current])) {
      ++rounds_old;
    } else if (in_place && copy_exists &&
               (copy == bytes[current] || (!copy_before.isEmpty() && copy == copy_before))) {
      ++rounds_torn;
    } else {
      QFAIL(qPrintable(QString("round %1: the file is neither the old nor the new one (%2 bytes) "
                               "and no complete copy of the old one is kept")
                           .arg(round)
                           .arg(now.size())));
    }
    const QStringList left = Temporaries(dir.path(), "picture.bmp");
    for (const QString& name : left) {
      QVERIFY2(kind == "replacing" && ReadAll(dir.filePath(name)) == bytes[next],
               qPrintable(QString("round %1 left %2").arg(round).arg(name)));
    }
  }
  qInfo("%s: %d kills left the old file, %d the new one, %d a torn file beside a complete copy",
        qPrintable(kind), rounds_old, rounds_new, rounds_torn);
  QVERIFY2(rounds_old + rounds_torn > 0 && rounds_new > 0,
           qPrintable(QString("old %1, new %2").arg(rounds_old + rounds_torn).arg(rounds_new)));
  // Whatever was left is removed by the next save.
  if (kind == "new file") QFile::remove(target);
  QCOMPARE(save(0), kNone);
  QCOMPARE(save(1), kNone);
  QCOMPARE(Temporaries(dir.path(), "picture.bmp"), QStringList());
  QVERIFY(!QFileInfo::exists(copy_path));
  QCOMPARE(ReadAll(target), bytes[1]);
}

QTEST_APPLESS_MAIN(TestFileSave)
#include "test_file_save.moc"
