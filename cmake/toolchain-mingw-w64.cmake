# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads:
# g++-mingw-w64-x86-64-posix); ctest runs the programs under Wine.
#   cmake -S . -B build/mingw -G Ninja -DZEL_CORE_ONLY=ON \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(ZEL_MINGW_SYSROOT /usr/${ZEL_MINGW_TRIPLET})

set(CMAKE_C_COMPILER ${ZEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ZEL_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEL_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${ZEL_MINGW_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_STRIP ${ZEL_MINGW_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${ZEL_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

# The compiler's own run-time (libgcc, libstdc++, winpthread) is linked into
# each program, so that it starts under Wine or on a Windows machine without
# the MinGW DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

set(CMAKE_FIND_ROOT_PATH ${ZEL_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the target's libraries only, not the build machine's: a
# library the target lacks is then not found, instead of found for the wrong
# system.
set(ENV{PKG_CONFIG_LIBDIR} "${ZEL_MINGW_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
