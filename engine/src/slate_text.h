#pragma once

#include <cstdint>
#include <string>

// Draws `text` in a small built-in 5x7 bitmap font, centred, into an 8-bit plane (the
// luma plane of the slate picture), each font pixel a square of `scale` plane pixels.
// Characters the font lacks are drawn as blanks. Only what fits the plane is drawn.
void draw_plane_text(uint8_t *plane, int linesize, int width, int height, const std::string &text, int scale,
                     uint8_t value);

// True when the font has a glyph for `c` (space included).
bool slate_font_has(char c);
