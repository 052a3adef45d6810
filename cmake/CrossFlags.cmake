# Included by the toolchain files.  The environment's CPPFLAGS, CFLAGS,
# CXXFLAGS and LDFLAGS are the build machine's own (dpkg-buildflags gives
# them for its architecture: amd64's -fcf-protection, which the arm64 and
# MinGW-w64 compilers reject or ignore), so a cross build does not take
# them; it is hardened by the project's own flags (cmake/Hardening.cmake,
# cmake/WindowsProgram.cmake).  Allegro's Windows build uses the same
# toolchain file, so the same holds for it.
foreach(flags CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  unset(ENV{${flags}})
endforeach()
