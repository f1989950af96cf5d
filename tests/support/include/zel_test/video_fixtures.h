// What the ZelVideo tests share: error codes as numbers, the latest code, a
// picture whose every byte is known, opening on a configuration text, and a
// network of the test's own.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <zel/zel_image.h>
#include <zel/zel_video.h>
#include <zel/zel_video_config.h>
#include <zel_test/image_compare.h>
#include <zel_test/test_files.h>

inline int32_t Code(ZelVideoError error) { return static_cast<int32_t>(error); }
inline int32_t Code(ZelVideoConfigError error) { return static_cast<int32_t>(error); }

inline int32_t LastError(const ZelVideo& video) {
  int32_t code = -1;
  video.GetLastError(code);
  return code;
}

// A picture whose every byte is known, to show that a failed capture kept it.
inline ZelImage MarkedImage() { return DistinctPicture(37, 23, ZelImage::kGray); }

// Opens `video` on a configuration file in `dir` made of `text`.
inline void OpenWith(ZelVideo& video, const QTemporaryDir& dir, const QByteArray& text) {
  video.SetConfigFile(WriteTestFile(dir, QStringLiteral("camera.ini"), text).toStdString());
  video.Open();
}

// Moves the calling thread, and the threads and programs it starts later,
// into a network namespace of its own and brings its loopback up; call it
// before any thread starts. True when the process then sees the loopback and nothing
// else; otherwise `why` says what failed.
inline bool EnterOwnNetwork(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("no network namespace of its own (unshare: ") + std::strerror(errno) +
          "): it needs root (CAP_SYS_ADMIN)";
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  if (!up) {
    why = std::string("the loopback of the new namespace did not come up: ") + std::strerror(errno);
    return false;
  }
  struct if_nameindex* const names = ::if_nameindex();
  bool loopback_only = names != nullptr;
  for (const struct if_nameindex* name = names; name && name->if_index != 0; ++name) {
    loopback_only = loopback_only && std::strcmp(name->if_name, "lo") == 0;
  }
  if (names) ::if_freenameindex(names);
  if (!loopback_only) why = "the new network namespace has interfaces besides the loopback";
  return loopback_only;
}
