# What makes tumble.exe a Windows program of its own beyond the code: its
# resources (the icon, the version information, the manifest), a hardened
# build, and its debug information kept apart in tumble.exe.debug.

# ---- Hardened, with debug information ----------------------------------------
# For tumble's own code (everything built with tumble_warnings): stack
# protection and the checked forms of the C library's string and memory
# functions (both need GCC's libssp, linked in statically), and debug
# information for crash reports (with the source folder left out of it:
# tumble_reproducible).  Allegro is built the same way
# (scripts/allegro-win.sh).
add_library(tumble_windows_code INTERFACE)
target_compile_options(tumble_windows_code INTERFACE -g -fstack-protector-strong)
target_compile_definitions(tumble_windows_code INTERFACE _FORTIFY_SOURCE=2)
target_link_options(tumble_windows_code INTERFACE -fstack-protector-strong)
target_link_libraries(tumble_warnings INTERFACE tumble_windows_code)

# Terminal-server aware: a Remote Desktop session gives it no per-user
# emulation of the Windows folder and registry, which it never uses.
target_link_options(tumble PRIVATE -Wl,--tsaware)

# The linker writes SOURCE_DATE_EPOCH as the exe's time stamp (`make
# windows` sets it to the commit's time), so a new one relinks: the exe then
# carries the time of the commit it is built from, as a fresh build would.
file(CONFIGURE OUTPUT source-date-epoch CONTENT "$ENV{SOURCE_DATE_EPOCH}\n")
set_property(TARGET tumble APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/source-date-epoch)

# The debug information goes to tumble.exe.debug, beside the program and its
# zip; tumble.exe keeps only its name and checksum (.gnu_debuglink), by which
# a debugger finds it.  So the tumble.exe that is tested is the one shipped.
add_custom_command(TARGET tumble POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:tumble> $<TARGET_FILE:tumble>.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:tumble>.debug
          $<TARGET_FILE:tumble>
  COMMENT "Moving tumble.exe's debug information into tumble.exe.debug"
  VERBATIM)

# ---- Resources ------------------------------------------------------------------
enable_language(RC)

# The icon, from the desktop's own (the 256-pixel hicolor icon: the shapes
# on a transparent background, so that Explorer and the task bar show them
# on their own colours), in the sizes Windows shows: 16 (title bar, small
# icons), 32 (Alt+Tab), 48 (Explorer's medium icons), 64, and 256 (large
# icons; stored as PNG, as Windows reads it from Vista on).  No time stamps
# in the pictures, so that the icon is the same whenever it is made.
find_program(IMAGEMAGICK_CONVERT convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(TUMBLE_ICON ${CMAKE_CURRENT_BINARY_DIR}/tumble.ico)
set(icon_source ${PROJECT_SOURCE_DIR}/data/icons/hicolor/256x256/apps/tumble.png)
set(icon_commands "")
set(icon_pictures "")
foreach(size 16 32 48 64 256)
  set(picture ${CMAKE_CURRENT_BINARY_DIR}/icon-${size}.png)
  list(APPEND icon_commands COMMAND ${IMAGEMAGICK_CONVERT} ${icon_source}
       -resize ${size}x${size} -strip -define png:exclude-chunks=date,time PNG32:${picture})
  if(size EQUAL 256)
    list(APPEND icon_pictures --raw=${picture})
  else()
    list(APPEND icon_pictures ${picture})
  endif()
endforeach()
add_custom_command(OUTPUT ${TUMBLE_ICON}
  ${icon_commands}
  COMMAND ${ICOTOOL} --create --bit-depth=32 --output=${TUMBLE_ICON} ${icon_pictures}
  DEPENDS ${icon_source}
  COMMENT "Making tumble.ico from the 256-pixel desktop icon"
  VERBATIM)

# The version information says what LICENSE says of the copyright.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TUMBLE_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(TUMBLE_VENDOR "The tumble developers")
set(TUMBLE_FILE_DESCRIPTION "tumble OpenGL demo")
set(TUMBLE_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(TUMBLE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/tumble.exe.manifest)
configure_file(data/windows/tumble.exe.manifest.in ${TUMBLE_MANIFEST} @ONLY)
configure_file(data/windows/tumble.rc.in tumble.rc @ONLY)

# A target of their own, so that none of the compiler's options reach
# windres; its object is linked into tumble.exe.
add_library(tumble_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/tumble.rc ${TUMBLE_ICON})
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/tumble.rc PROPERTIES
  OBJECT_DEPENDS "${TUMBLE_ICON};${TUMBLE_MANIFEST}")
target_link_libraries(tumble PRIVATE tumble_resources)
