# The Debian packages. In a shared build folder (-DBUILD_SHARED_LIBS=ON, and
# -DCMAKE_INSTALL_PREFIX=/usr so that the libraries go to Debian's multiarch
# folder), `cpack -G DEB` makes one package of each install component
# (ZelInstall.cmake), named <package>_<version>-1_<arch>.deb:
#   zelsample   Program      the program, its desktop entry, icon and sample files
#   libzel1     Libraries    the SDK's shared libraries, soname version 1
#   libzel-dev  Development  headers, .so links, CMake package, pkg-config file,
#                            API reference (with -DZEL_BUILD_DOCS=ON)
# Depends come from the libraries the binaries link (dpkg-shlibdeps), from the
# packages each one needs beside them (GStreamer's elements, the -dev packages
# the CMake package looks for) and, between these packages, the same version.
#
# Adding a package: install its files with COMPONENT <Name>, then describe it
# with zel_debian_package() anywhere after this file is included (CPack is set
# up at the end of the top folder, once every package is known):
#   zel_debian_package(Python NAME python3-zel SECTION python
#     SUMMARY "Python bindings of the Zel imaging components"
#     DESCRIPTION "The module zel: pictures as NumPy arrays, ..."
#     NEEDS Libraries                    # packages of this build, at the same version
#     DEPENDS python3 python3-numpy      # other Debian packages
#     [RECOMMENDS ...] [SUGGESTS ...] [ARCHITECTURE all]
#     [CONTROL_EXTRA files...])          # more control files (triggers, scripts)
# The ELF files of every package get their Depends from dpkg-shlibdeps; the
# SDK's own libraries are found in this build (they are not installed yet) and
# come in through NEEDS Libraries. The package's files must be installed by this
# build (a subfolder of it), so that one cpack run makes every package.

# zel_debian_package(COMPONENT NAME package SUMMARY text [DESCRIPTION text]
#   [SECTION section] [ARCHITECTURE arch] [NEEDS components...]
#   [DEPENDS packages...] [RECOMMENDS packages...] [SUGGESTS packages...]
#   [CONTROL_EXTRA files...])
function(zel_debian_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;SUMMARY;DESCRIPTION;SECTION;ARCHITECTURE"
                        "NEEDS;DEPENDS;RECOMMENDS;SUGGESTS;CONTROL_EXTRA")
  if(NOT arg_NAME OR NOT arg_SUMMARY)
    message(FATAL_ERROR "zel_debian_package(${component}): NAME and SUMMARY are required")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEL_DEBIAN_COMPONENTS ${component})
  foreach(key NAME SUMMARY DESCRIPTION SECTION ARCHITECTURE NEEDS DEPENDS RECOMMENDS SUGGESTS
              CONTROL_EXTRA)
    set_property(GLOBAL PROPERTY ZEL_DEBIAN_${component}_${key} "${arg_${key}}")
  endforeach()
endfunction()

get_target_property(zel_core_type zel_core TYPE)
if(NOT zel_core_type STREQUAL "SHARED_LIBRARY")
  message(STATUS "A static build makes no Debian packages: configure with -DBUILD_SHARED_LIBS=ON")
  return()
endif()

# dpkg runs ldconfig once after the packages that name this trigger are unpacked.
file(WRITE "${PROJECT_BINARY_DIR}/debian/libzel1/triggers" "activate-noawait ldconfig\n")
set(zel_library_depends)
set(zel_dev_depends)
if(TARGET zel_formats)
  # zel-formats.pc names their pkg-config files (Requires.private), which
  # pkg-config reads even for a shared link.
  list(APPEND zel_dev_depends libspng-dev libtiff-dev libturbojpeg0-dev)
endif()
if(NOT ZEL_CORE_ONLY)
  # The capture pipelines are made of the test pattern, conversion and the
  # application sink, which are in plugins-base.
  list(APPEND zel_library_depends gstreamer1.0-plugins-base)
  # The Widgets component finds Qt 6 Widgets, whose headers its own include.
  list(APPEND zel_dev_depends qt6-base-dev)
endif()
zel_debian_package(Libraries NAME libzel1 SECTION libs
  SUMMARY "Zel imaging components: shared libraries"
  DESCRIPTION "The imaging core (image, BMP file access, transforms; no Qt), PNG, TIFF and
JPEG files, camera capture through GStreamer and the Qt 6 display and region
selector, as shared libraries of soname version 1."
  DEPENDS ${zel_library_depends}
  # V4L2 webcams and RTSP cameras need plugins-good, GigE Vision and USB3
  # Vision cameras Aravis' element.
  RECOMMENDS gstreamer1.0-plugins-good
  SUGGESTS libaravis-0.8-0
  CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/libzel1/triggers")
zel_debian_package(Development NAME libzel-dev SECTION libdevel
  SUMMARY "Zel imaging components: development files and API reference"
  DESCRIPTION "Headers, the CMake package ZelImaging (components Core, Formats, Capture,
Widgets), the pkg-config files zel-core and zel-formats and the HTML API
reference of the Zel imaging components."
  NEEDS Libraries
  DEPENDS ${zel_dev_depends})
if(NOT ZEL_CORE_ONLY)
  zel_debian_package(Program NAME zelsample SECTION graphics
    SUMMARY "sample program of the Zel imaging components"
    DESCRIPTION "ZelSample shows one 8-bit gray image beside eight buttons: grab a frame from
a camera through GStreamer, load and save BMP files, zoom, shift and rotate."
    NEEDS Libraries
    # fonts-liberation: Liberation Sans stands in for the UI font, and its Narrow
    # face lets the widest button caption fit at the designed size.
    RECOMMENDS gstreamer1.0-plugins-good fonts-liberation)
endif()

# Sets CPack up for the packages described; runs once the top folder is read.
function(zel_package_finish)
  set(CPACK_PACKAGE_NAME "zelsample")
  set(CPACK_PACKAGE_VENDOR "ZelSample developers")
  set(CPACK_PACKAGE_CONTACT "ZelSample developers <zelsample@localhost>")
  # Each package has a summary of its own.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_STRIP_FILES ON)

  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # NEEDS: the packages of this build, at exactly this version.
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/zelsample")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The libraries get a shlibs file and the ldconfig trigger.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  # Where dpkg-shlibdeps finds what a package links from another package of
  # this build: the build's own shared libraries.
  get_property(sdk_targets GLOBAL PROPERTY ZEL_SDK_TARGETS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
  foreach(target IN LISTS sdk_targets ITEMS zel_ui)
    if(TARGET ${target})
      get_target_property(dir ${target} BINARY_DIR)
      list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)

  get_property(CPACK_COMPONENTS_ALL GLOBAL PROPERTY ZEL_DEBIAN_COMPONENTS)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" up)
    foreach(key NAME SUMMARY DESCRIPTION SECTION ARCHITECTURE NEEDS DEPENDS RECOMMENDS SUGGESTS
              CONTROL_EXTRA)
      get_property(${key} GLOBAL PROPERTY ZEL_DEBIAN_${component}_${key})
    endforeach()
    set(CPACK_DEBIAN_${up}_PACKAGE_NAME "${NAME}")
    set(CPACK_DEBIAN_${up}_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_${up}_DESCRIPTION "${SUMMARY}\n${DESCRIPTION}")
    set(CPACK_COMPONENT_${up}_DEPENDS ${NEEDS})
    if(SECTION)
      set(CPACK_DEBIAN_${up}_PACKAGE_SECTION "${SECTION}")
    endif()
    if(ARCHITECTURE)
      set(CPACK_DEBIAN_${up}_PACKAGE_ARCHITECTURE "${ARCHITECTURE}")
    endif()
    if(CONTROL_EXTRA)
      set(CPACK_DEBIAN_${up}_PACKAGE_CONTROL_EXTRA ${CONTROL_EXTRA})
    endif()
    foreach(field DEPENDS RECOMMENDS SUGGESTS)
      if(${field})
        list(JOIN ${field} ", " CPACK_DEBIAN_${up}_PACKAGE_${field})
      endif()
    endforeach()
  endforeach()

  set(CPACK_SOURCE_GENERATOR "TGZ")
  set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/;/\\\\.cache/")
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL zel_package_finish)
