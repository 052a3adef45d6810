# The compiler and linker flags a packager gives in the environment, as
# dpkg-buildflags exports them (CPPFLAGS, CXXFLAGS, LDFLAGS), included
# before project().  CMake reads CXXFLAGS and LDFLAGS from the environment
# when a build folder is first configured, and never again; CPPFLAGS, where
# dpkg-buildflags puts -D_FORTIFY_SOURCE, it does not read at all.  So
# CPPFLAGS is folded into the C++ flags, and a later configure whose
# environment gives other flags than the last one takes the new ones, in
# place of whatever the folder had (make build configures every time).
#
# A cross build (a toolchain file: cmake/CrossFlags.cmake) takes none of
# them: they are the build machine's.

if(CMAKE_TOOLCHAIN_FILE)
  return()
endif()

# (A cache entry holds one line.)
set(caller_flags "CPPFLAGS=$ENV{CPPFLAGS}|CXXFLAGS=$ENV{CXXFLAGS}|LDFLAGS=$ENV{LDFLAGS}")
string(STRIP "$ENV{CXXFLAGS} $ENV{CPPFLAGS}" caller_cxx_flags)
if(NOT DEFINED TUMBLE_CALLER_FLAGS)
  # CMake puts CXXFLAGS in front of this when it makes CMAKE_CXX_FLAGS.
  set(CMAKE_CXX_FLAGS_INIT "$ENV{CPPFLAGS}")
elseif(NOT TUMBLE_CALLER_FLAGS STREQUAL caller_flags)
  message(STATUS "The environment's CPPFLAGS, CXXFLAGS or LDFLAGS changed: "
                 "the build takes the new ones, C++ \"${caller_cxx_flags}\", link \"$ENV{LDFLAGS}\"")
  set(CMAKE_CXX_FLAGS "${caller_cxx_flags}" CACHE STRING
      "Flags used by the CXX compiler during all build types." FORCE)
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS "$ENV{LDFLAGS}" CACHE STRING
        "Flags used by the linker during all build types." FORCE)
  endforeach()
endif()
set(TUMBLE_CALLER_FLAGS "${caller_flags}" CACHE INTERNAL
    "CPPFLAGS, CXXFLAGS and LDFLAGS of the environment at the last configure")
