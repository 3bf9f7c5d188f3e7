#pragma once
// The tray icon images: a filled disc on a dark square, drawn by the program.
#include <cstdint>
#include <vector>

// The icon drawn at `size` x `size` pixels as RGBA bytes, rows top-down:
// the disc geometry of the 32-pixel icon scaled to the size, so every size
// shows the same picture. The package's menu icons come from here too.
std::vector<unsigned char> drawIconRGBA(int size, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t alpha);

// A 32 x 32, 32-bit icon file (ICO with one uncompressed bitmap) of a disc
// in the given colour; always 4286 bytes.
std::vector<unsigned char> makeIconICO(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                       std::uint8_t alpha);

// Shown while recording (red) and while paused (amber).
extern const std::vector<unsigned char> iconActive;
extern const std::vector<unsigned char> iconPaused;
