# The API reference, made with Doxygen:
#   docs          the SDK: the headers the libraries install (their header sets)
#                 and docs/sdk/mainpage.md as the front page, in build/docs/html.
#                 An undocumented public member is an error. With
#                 -DZEL_BUILD_DOCS=ON it is part of the build and is installed
#                 with the development files (share/doc/libzel-dev/html).
#   docs-program  the program's own classes (its windows, dialogs, undo
#                 history), for the project's developers; never installed.
option(ZEL_BUILD_DOCS "Make the SDK's API reference with the build and install it" OFF)
find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  if(ZEL_BUILD_DOCS)
    message(FATAL_ERROR "ZEL_BUILD_DOCS needs Doxygen (apt-get install doxygen)")
  endif()
  message(STATUS "Doxygen not found: no docs target (apt-get install doxygen)")
  return()
endif()

set(DOXYGEN_PROJECT_NUMBER "${PROJECT_VERSION}")
set(DOXYGEN_GENERATE_HTML YES)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_FILE_PATTERNS "*.h")
set(DOXYGEN_FULL_PATH_NAMES YES)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_EXTRACT_STATIC YES)
set(DOXYGEN_WARNINGS YES)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_NO_PARAMDOC NO)
set(DOXYGEN_QUIET YES)
set(DOXYGEN_SORT_MEMBER_DOCS NO)
set(DOXYGEN_ENABLE_PREPROCESSING YES)
# Qt's moc keywords mean nothing to Doxygen.
set(DOXYGEN_PREDEFINED "Q_OBJECT=" "signals=public" "slots=" "Q_SIGNALS=public" "Q_SLOTS=")

# The SDK's reference, from the header sets of the installed libraries; made
# once the top folder is read, so that every library's set is known.
function(zel_add_sdk_docs)
  get_property(targets GLOBAL PROPERTY ZEL_SDK_TARGETS)
  set(headers)
  set(include_dirs)
  foreach(target IN LISTS targets)
    get_target_property(set ${target} HEADER_SET)
    get_target_property(dirs ${target} HEADER_DIRS)
    if(set)
      list(APPEND headers ${set})
      list(APPEND include_dirs ${dirs})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES include_dirs)
  set(DOXYGEN_PROJECT_NAME "Zel imaging components")
  set(DOXYGEN_PROJECT_BRIEF "The SDK: image, file formats, transforms, capture, display")
  set(DOXYGEN_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/docs")
  set(DOXYGEN_USE_MDFILE_AS_MAINPAGE "${PROJECT_SOURCE_DIR}/docs/sdk/mainpage.md")
  set(DOXYGEN_STRIP_FROM_PATH ${include_dirs})
  set(DOXYGEN_STRIP_FROM_INC_PATH ${include_dirs})
  set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
  set(all)
  if(ZEL_BUILD_DOCS)
    set(all ALL)
  endif()
  doxygen_add_docs(docs ${headers} "${PROJECT_SOURCE_DIR}/docs/sdk/mainpage.md" ${all}
                   COMMENT "Making the SDK's API reference in ${PROJECT_BINARY_DIR}/docs/html")
  if(ZEL_BUILD_DOCS)
    install(DIRECTORY "${PROJECT_BINARY_DIR}/docs/html/"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/libzel-dev/html" COMPONENT Development)
  endif()
endfunction()
cmake_language(DEFER CALL zel_add_sdk_docs)

# The program's classes, apart from the SDK's.
if(NOT ZEL_CORE_ONLY)
  set(zel_program_dirs ui/include/zel dialogs/include/zel main_window/include/zel
      app/include/zel)
  list(TRANSFORM zel_program_dirs PREPEND "${PROJECT_SOURCE_DIR}/")
  set(DOXYGEN_PROJECT_NAME "ZelSample")
  set(DOXYGEN_PROJECT_BRIEF "The sample program's own classes")
  set(DOXYGEN_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/docs-program")
  set(DOXYGEN_STRIP_FROM_PATH ${zel_program_dirs})
  set(DOXYGEN_STRIP_FROM_INC_PATH ${zel_program_dirs})
  set(DOXYGEN_WARN_AS_ERROR NO)
  doxygen_add_docs(docs-program ${zel_program_dirs}
                   COMMENT "Making the program's reference in ${PROJECT_BINARY_DIR}/docs-program/html")
endif()
