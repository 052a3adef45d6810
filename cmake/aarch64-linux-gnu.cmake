# Cross-building for 64-bit ARM Linux (Debian's arm64) with Debian's cross
# compilers, against a sysroot of Debian's arm64 packages that
# scripts/arm64-sysroot.sh makes: configure with -DARM64_SYSROOT=DIR.
# Programs built here run under qemu's user-mode emulation, which finds the
# arm64 loader and libraries in the sysroot.
include(${CMAKE_CURRENT_LIST_DIR}/CrossFlags.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(arm64_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${arm64_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${arm64_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${arm64_triplet})

# The sysroot is named once, at configure time; the compiler checks CMake
# runs in projects of their own get it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARM64_SYSROOT)
if(NOT ARM64_SYSROOT OR NOT IS_DIRECTORY "${ARM64_SYSROOT}/usr/include")
  message(FATAL_ERROR "ARM64_SYSROOT (\"${ARM64_SYSROOT}\") is not a sysroot: make one with "
                      "scripts/arm64-sysroot.sh DIR and configure with -DARM64_SYSROOT=DIR")
endif()
set(CMAKE_SYSROOT ${ARM64_SYSROOT})

# Headers, libraries and packages from the sysroot only; programs (the
# compilers, pkg-config) from the machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ARM64_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${ARM64_SYSROOT}/usr/lib/${arm64_triplet}/pkgconfig:${ARM64_SYSROOT}/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${ARM64_SYSROOT})

# The package's architecture, and where dpkg-shlibdeps finds the libraries
# the program is linked with and the packages they come from (the
# sysroot's DEBIAN/symbols and shlibs).
set(TUMBLE_DEB_ARCHITECTURE arm64)
set(TUMBLE_DEB_LIBRARY_DIRS ${ARM64_SYSROOT}/usr/lib/${arm64_triplet})
