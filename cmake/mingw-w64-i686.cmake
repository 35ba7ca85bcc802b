# Cross build for 32-bit Windows.
set(arch i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
