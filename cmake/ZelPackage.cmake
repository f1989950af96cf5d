# The Debian package: cpack -G DEB in a build folder makes zelsample_<version>_<arch>.deb
# holding the program and the SDK, installed under /usr. Its Depends come from
# the libraries the program and libraries link (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME "zelsample")
set(CPACK_PACKAGE_VENDOR "ZelSample developers")
set(CPACK_PACKAGE_CONTACT "ZelSample developers <zelsample@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sample program and SDK of the Zel imaging components")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/zelsample")
# CPack puts the summary first and indents these lines as Debian wants.
set(CPACK_PACKAGE_DESCRIPTION
    "ZelSample shows one 8-bit gray image beside eight buttons: grab a frame from
a camera through GStreamer, load and save BMP files, zoom, shift and rotate.

The package also holds the imaging components as an SDK: the Qt-free core
(image, BMP file access, transforms), camera capture and the Qt widgets, with
their headers, the CMake package ZelImaging and the pkg-config file zel-core.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shared build's libraries get a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Elements the program builds its pipelines from at run time: the test pattern,
# conversion and the application sink are in plugins-base; V4L2 webcams and
# RTSP cameras need plugins-good.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base")
# fonts-liberation: Liberation Sans stands in for the UI font, and its Narrow
# face lets the widest button caption fit at the designed size.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libaravis-0.8-0")
# Building against the SDK's Qt widgets and a static capture library needs these.
if(NOT ZEL_CORE_ONLY)
  string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS
         ", qt6-base-dev, libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev")
endif()

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/;/\\\\.cache/")
include(CPack)
