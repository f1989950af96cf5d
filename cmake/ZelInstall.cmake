# Install rules and the SDK's packages: the libraries and their public header
# sets, the CMake package ZelImaging (components Core, Formats, Capture,
# Widgets), the pkg-config files of the core and the formats, and the program
# with its desktop entry, icon and sample video configuration files.
#
# Every file goes to one install component, and each component becomes one
# Debian package (ZelPackage.cmake):
#   Program      the program, its desktop entry, icon and sample files   zelsample
#   Libraries    the SDK's shared libraries (soname version 1)            libzel1
#   Development  headers, .so links, static libraries, CMake package,
#                pkg-config file, API reference                          libzel-dev
include(CMakePackageConfigHelpers)

set(ZEL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ZelImaging")
set(ZEL_DATA_DIR "${CMAKE_INSTALL_DATADIR}/zelsample")

# zel_install_component(COMPONENT TARGETS...): installs the SDK's libraries
# with their header sets into the export set of the CMake package component,
# the shared libraries (soname carrying the major version) into Libraries and
# everything a developer needs into Development. The targets' header sets are
# what the API reference covers (ZelDocs.cmake).
function(zel_install_component component)
  # Installed shared libraries find each other beside themselves wherever the prefix is.
  set_target_properties(${ARGN} PROPERTIES
    VERSION "${PROJECT_VERSION}" SOVERSION "${PROJECT_VERSION_MAJOR}" INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${ARGN} EXPORT ZelImaging${component}Targets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Libraries
            NAMELINK_COMPONENT Development
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Libraries
    FILE_SET HEADERS DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Development)
  install(EXPORT ZelImaging${component}Targets NAMESPACE Zel:: DESTINATION "${ZEL_CMAKE_DIR}"
          COMPONENT Development)
  set_property(GLOBAL APPEND PROPERTY ZEL_SDK_TARGETS ${ARGN})
endfunction()

zel_install_component(Core zel_core)
set(zel_components Core)
# A cross build without the format libraries goes without Zel::Formats.
if(TARGET zel_formats)
  zel_install_component(Formats zel_formats)
  list(APPEND zel_components Formats)
endif()
if(NOT ZEL_CORE_ONLY)
  zel_install_component(Capture zel_capture_config zel_capture)
  # zel_widgets links zel_ui privately; a static zel_widgets needs it at link time.
  # Its headers (twips, the font, the program's message seam, paths) serve the
  # program's windows, not a user of the components: they are not installed.
  set_target_properties(zel_ui PROPERTIES
    VERSION "${PROJECT_VERSION}" SOVERSION "${PROJECT_VERSION_MAJOR}" INSTALL_RPATH "$ORIGIN")
  install(TARGETS zel_ui EXPORT ZelImagingWidgetsTargets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Libraries
            NAMELINK_COMPONENT Development
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Libraries
    FILE_SET HEADERS DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" EXCLUDE_FROM_ALL
                     COMPONENT ZelProgramHeaders)
  zel_install_component(Widgets zel_widgets)
  list(APPEND zel_components Capture Widgets)
endif()

# Whether the installed libraries are static: then the package also finds what
# they link privately (GStreamer).
get_target_property(zel_core_type zel_core TYPE)
if(zel_core_type STREQUAL "STATIC_LIBRARY")
  set(ZEL_STATIC_LIBRARIES TRUE)
else()
  set(ZEL_STATIC_LIBRARIES FALSE)
endif()

configure_package_config_file(cmake/ZelImagingConfig.cmake.in
  "${PROJECT_BINARY_DIR}/ZelImagingConfig.cmake" INSTALL_DESTINATION "${ZEL_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/ZelImagingConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
set(zel_component_files)
foreach(component IN LISTS zel_components)
  configure_file(cmake/ZelImaging${component}.cmake.in
                 "${PROJECT_BINARY_DIR}/ZelImaging${component}.cmake" @ONLY)
  list(APPEND zel_component_files "${PROJECT_BINARY_DIR}/ZelImaging${component}.cmake")
endforeach()
install(FILES "${PROJECT_BINARY_DIR}/ZelImagingConfig.cmake"
              "${PROJECT_BINARY_DIR}/ZelImagingConfigVersion.cmake" ${zel_component_files}
        DESTINATION "${ZEL_CMAKE_DIR}" COMPONENT Development)

# zel-core.pc finds its prefix from its own folder, so the installed tree can move.
file(RELATIVE_PATH ZEL_PC_PREFIX_FROM_PCFILEDIR
     "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZEL_PC_PREFIX_FROM_PCFILEDIR "${ZEL_PC_PREFIX_FROM_PCFILEDIR}")
if(ZEL_STATIC_LIBRARIES)
  set(ZEL_PC_LIBS "-lzel_core -pthread")
else()
  set(ZEL_PC_LIBS "-lzel_core")
endif()
configure_file(cmake/zel-core.pc.in "${PROJECT_BINARY_DIR}/zel-core.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zel-core.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT Development)
if(TARGET zel_formats)
  # A static zel_formats needs its libraries on every link line.
  if(ZEL_STATIC_LIBRARIES)
    set(ZEL_PC_FORMATS_REQUIRES "zel-core spng libtiff-4 libturbojpeg")
    set(ZEL_PC_FORMATS_REQUIRES_PRIVATE "")
  else()
    set(ZEL_PC_FORMATS_REQUIRES "zel-core")
    set(ZEL_PC_FORMATS_REQUIRES_PRIVATE "spng libtiff-4 libturbojpeg")
  endif()
  configure_file(cmake/zel-formats.pc.in "${PROJECT_BINARY_DIR}/zel-formats.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/zel-formats.pc"
          DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT Development)
endif()

if(ZEL_CORE_ONLY)
  return()
endif()

# The program links the SDK's libraries; installed, it finds them wherever the prefix is.
if(NOT ZEL_STATIC_LIBRARIES)
  file(RELATIVE_PATH zel_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(ZelSample PROPERTIES INSTALL_RPATH "$ORIGIN/${zel_bin_to_lib}")
endif()

install(TARGETS ZelSample RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Program)
install(FILES app/zelsample.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
        COMPONENT Program)
install(FILES app/zelsample.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        COMPONENT Program)
file(GLOB zel_video_samples CONFIGURE_DEPENDS video/*.ini)
install(FILES video/README.md ${zel_video_samples} DESTINATION "${ZEL_DATA_DIR}/video"
        COMPONENT Program)
