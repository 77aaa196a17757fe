// Colour functions of the computed themes: HSL, WCAG relative luminance and the contrast push.
#pragma once

#include "client/ui/theme.h"

namespace quarn::client {

// WCAG 2.0 relative luminance; alpha ignored.
float luminance(const Color4& c);
// (L1 + 0.05) / (L2 + 0.05) with L1 the larger.
float contrast_ratio(const Color4& a, const Color4& b);
// `c` moved toward white (dark `ref`) or black until its contrast with `ref` reaches `ratio`,
// at most 20 steps of 8 %; alpha kept.
Color4 readable_on(Color4 c, const Color4& ref, float ratio);
// Text colour `c` on background `bg`: on a light background darkened until it reads (WCAG 4.5:1);
// on a dark one unchanged, so that the dark themes keep their look.
Color4 text_on(const Color4& c, const Color4& bg);
inline Color4 readable_under(const Color4& c, const Color4& ref, float ratio) { return readable_on(c, ref, ratio); }
// HSL to RGB; h in degrees (any value), s and l from 0 to 1; alpha 1.
Color4 hsl(float h, float s, float l);

}  // namespace quarn::client
