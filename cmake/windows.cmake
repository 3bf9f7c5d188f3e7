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
target_link_libraries(platform_deps INTERFACE stb ${DEPS_STATIC_LDFLAGS} user32 gdi32 shell32 advapi32 dwmapi)

# The manifest and the icon go into the program; it is a GUI program that
# opens no console.
function(add_windows_resources target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/resources/mervane.rc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/mervane.rc PROPERTIES
    OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/mervane.manifest;${CMAKE_SOURCE_DIR}/resources/mervane.ico")
  target_link_options(${target} PRIVATE -mwindows)
  # The fallback fonts beside the program, for systems without Segoe UI or
  # the East Asian system fonts.
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${CMAKE_COMMAND} -E copy_if_different
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
    $<TARGET_FILE_DIR:${target}>)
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
