#pragma once
// Prepares a part of a screen for the recognizer, which reads dark text on
// a light ground of at least some 20 pixels a line best: light-on-dark areas
// are inverted, small text is enlarged by half.
#include "core/textregions.h"

// The pixels handed to the recognizer and how they map back to the frame:
// frame = offset + prepared * scaleDenominator / scaleNumerator.
struct PreparedText {
    GreyImage image;
    int offsetX = 0, offsetY = 0;
    int scaleNumerator = 1, scaleDenominator = 1;
};

// The typicalLineHeight at and below which text is read enlarged: about
// text of 14 px and less (12 px text measures 8).
inline constexpr int smallLineHeight = 10;

// Inverts every cell whose ground (its most common grey) is dark.
void invertDarkGround(GreyImage& image);
// The median height of the inked row runs in narrow column strips: about
// the line height of the text present; 0 when there is no text-like run.
int typicalLineHeight(const GreyImage& image);
// 3/2 times the width and height, bilinear. On a 1080p desktop it reads a
// few more words than doubling, at about three quarters of the time: the
// recognizer's time grows with the pixels it is handed.
GreyImage enlargedByHalf(const GreyImage& image);
GreyImage cropped(const GreyImage& frame, TextRect region);

PreparedText prepareForReading(const GreyImage& frame, TextRect region);
