# The programs with their window, for Windows x86-64: the mingw-w64 toolchain plus Qt for
# Windows as cross-built by scripts/windows-qt.sh (NUVIX_WIN_QT_PREFIX). Qt is a second
# root like the mingw sysroot, so its CMake packages are found there and the host's Qt
# stays out of reach; its moc, rcc and uic are Linux programs of the same build.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

# try_compile reads this file again without the cache; it needs no Qt.
if(NUVIX_WIN_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${NUVIX_WIN_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${NUVIX_WIN_QT_PREFIX})
endif()
