# Allegro 4.4 and AllegroGL for Windows, as static libraries built by
# scripts/allegro-win.sh; its prefix is given in CMAKE_PREFIX_PATH.
# Defines the imported target Allegro::Allegro, as the Linux build gets it
# from pkg-config.
find_path(ALLEGRO_INCLUDE_DIR allegro.h REQUIRED)
find_library(ALLEGRO_LIBRARY NAMES alleg REQUIRED)
find_library(ALLEGROGL_LIBRARY NAMES alleggl REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

add_library(Allegro::Core STATIC IMPORTED)
set_target_properties(Allegro::Core PROPERTIES
  IMPORTED_LOCATION ${ALLEGRO_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ALLEGRO_INCLUDE_DIR}
  # The headers declare the library's functions as DLL imports unless told
  # that it is linked in.
  INTERFACE_COMPILE_DEFINITIONS ALLEGRO_STATICLINK
  # What the Windows port uses: windows, GDI, DirectInput, DirectDraw,
  # DirectSound and the multimedia timer.
  INTERFACE_LINK_LIBRARIES "kernel32;user32;gdi32;comdlg32;ole32;dinput;ddraw;dxguid;winmm;dsound"
  # Built with stack protection, which needs GCC's libssp in the program.
  INTERFACE_LINK_OPTIONS -fstack-protector-strong)

add_library(Allegro::Allegro STATIC IMPORTED)
set_target_properties(Allegro::Allegro PROPERTIES
  IMPORTED_LOCATION ${ALLEGROGL_LIBRARY}
  INTERFACE_LINK_LIBRARIES "Allegro::Core;OpenGL::GL;glu32")

# Their licences, which scripts/allegro-win.sh puts beside the libraries,
# go into the zip with tumble.exe.
set(ALLEGRO_VERSION 4.4.3.1)
get_filename_component(allegro_docs ${ALLEGRO_INCLUDE_DIR}/../share/doc/allegro ABSOLUTE)
find_file(ALLEGRO_LICENSE allegro-license.txt PATHS ${allegro_docs} NO_DEFAULT_PATH REQUIRED)
find_file(ALLEGROGL_LICENSE allegrogl-zlib.txt PATHS ${allegro_docs} NO_DEFAULT_PATH REQUIRED)
