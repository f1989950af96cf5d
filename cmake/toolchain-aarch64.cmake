# Cross build for 64-bit ARM Linux with Debian's GNU toolchain
# (g++-aarch64-linux-gnu); ctest runs the programs under qemu-user with the
# target's system root.
#   cmake -S . -B build/aarch64 -G Ninja -DZEL_CORE_ONLY=ON \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZEL_AARCH64_TRIPLET aarch64-linux-gnu)
set(ZEL_AARCH64_SYSROOT /usr/${ZEL_AARCH64_TRIPLET})

set(CMAKE_C_COMPILER ${ZEL_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_AARCH64_TRIPLET}-g++)
set(CMAKE_AR ${ZEL_AARCH64_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEL_AARCH64_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${ZEL_AARCH64_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_STRIP ${ZEL_AARCH64_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${ZEL_AARCH64_TRIPLET}-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${ZEL_AARCH64_TRIPLET}-objdump CACHE FILEPATH "")

set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;${ZEL_AARCH64_SYSROOT}")

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH ${ZEL_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the target's libraries only, not the build machine's: a
# library the target lacks is then not found, instead of found for the wrong
# system.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ZEL_AARCH64_TRIPLET}/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
