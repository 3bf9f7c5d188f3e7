# The Windows build (cross-compiled with cmake/mingw-w64.cmake): static
# libraries from scripts/win-deps.sh, found through their pkg-config files
# in CMAKE_PREFIX_PATH.
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_PREFIX_PATH}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
pkg_check_modules(DEPS REQUIRED sqlite3 yaml-cpp fmt libturbojpeg minizip zlib imgui sdl2 freetype2)

# SDL's own WinMain would take over the program's main().
list(FILTER DEPS_STATIC_LDFLAGS EXCLUDE REGEX "^-l(SDL2main|mingw32)$|^-mwindows$")
add_library(platform_deps INTERFACE)
target_include_directories(platform_deps INTERFACE ${DEPS_STATIC_INCLUDE_DIRS})
target_compile_definitions(platform_deps INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX YAML_CPP_STATIC_DEFINE)
# dwmapi: cloaked windows (other virtual desktops) for the privacy exclusions.
target_link_libraries(platform_deps INTERFACE stb ${DEPS_STATIC_LDFLAGS} user32 gdi32 shell32 ole32 advapi32 dwmapi)

# The manifest and the icon go into the program; it is a GUI program that
# opens no console.
function(add_windows_resources target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/resources/mervane.rc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/mervane.rc PROPERTIES
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/mervane.manifest;${CMAKE_SOURCE_DIR}/resources/mervane.ico")
  configure_file(${CMAKE_SOURCE_DIR}/resources/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version.rc)
  target_link_options(${target} PRIVATE -mwindows)
  add_builtin_fonts(${target})
endfunction()

# mervane-setup.exe, the per-user installer (packaging/mervane.nsi.in), built
# with every build of the program.
function(add_windows_installer target)
  find_program(MAKENSIS makensis REQUIRED)
  set(PROGRAM_EXE $<TARGET_FILE:${target}>)
  set(ICON ${CMAKE_SOURCE_DIR}/resources/mervane.ico)
  set(SETUP_EXE ${CMAKE_BINARY_DIR}/mervane-setup.exe)
  # The text recognizer and its language data go beside the program.
  set(RECOGNIZER_INSTALL "")
  set(RECOGNIZER_UNINSTALL "")
  set(recognizer_targets)
  if(MERVANE_OCR)
    string(APPEND RECOGNIZER_INSTALL "File \"/oname=mervane-ocr.exe\" \"$<TARGET_FILE:mervane-ocr>\"\n"
           "  SetOutPath \"$INSTDIR\\tessdata\"\n")
    foreach(lang IN LISTS TESSDATA_LANGUAGES)
      string(APPEND RECOGNIZER_INSTALL "  File \"${CMAKE_BINARY_DIR}/tessdata/${lang}.traineddata\"\n")
    endforeach()
    string(APPEND RECOGNIZER_INSTALL "  SetOutPath \"$INSTDIR\"")
    set(RECOGNIZER_UNINSTALL "Delete \"$INSTDIR\\mervane-ocr.exe\"\n  RMDir /r \"$INSTDIR\\tessdata\"")
    set(recognizer_targets mervane-ocr mervane_tessdata)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/mervane.nsi.in ${CMAKE_BINARY_DIR}/mervane.nsi.configured @ONLY)
  # The program's path is known only at generation time.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/mervane.nsi INPUT ${CMAKE_BINARY_DIR}/mervane.nsi.configured)
  add_custom_command(OUTPUT ${SETUP_EXE}
    COMMAND ${MAKENSIS} -V2 -NOCD ${CMAKE_BINARY_DIR}/mervane.nsi
    DEPENDS ${target} ${recognizer_targets} ${CMAKE_BINARY_DIR}/mervane.nsi ${ICON}
    COMMENT "Building mervane-setup.exe"
    VERBATIM)
  add_custom_target(${target}_installer ALL DEPENDS ${SETUP_EXE})
endfunction()

# The fallback fonts as resources of `target`, for systems without Segoe UI
# or the East Asian system fonts.
function(add_builtin_fonts target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/resources/fonts.rc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/fonts.rc PROPERTIES
    OBJECT_DEPENDS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf;/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf")
endfunction()

# The tests: those of the Windows back-ends and all that need no Linux
# desktop; cases that need what only Linux offers (file size limits, FIFOs,
# binding permission bits) skip themselves. They run under the emulator that CMAKE_CROSSCOMPILING_EMULATOR
# names (Wine), which shows the Linux file system as drive Z:, and are listed
# when ctest runs rather than at every build.
set(TESTS_EXCLUDED "_(linux|x11|wayland|sni)(_test)?\\.cpp$|/mainwindow_render_test\\.cpp$")
set(TEST_PATH_PREFIX "Z:")
set(TEST_DISCOVERY_MODE PRE_TEST)

# The text recognizer's language data, when it is built.
if(MERVANE_OCR)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-ocr.cmake)
endif()
