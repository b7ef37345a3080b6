// The Assistant page's colours (opaque sRGB).
#pragma once

#include "window/style.h"

namespace assistant::colours {

using window::style::rgb;

inline constexpr ImU32 PRIMARY = rgb(0xf2f7ff);        // primary text
inline constexpr ImU32 SECONDARY = rgb(0xa4adca);      // secondary text
inline constexpr ImU32 ACCENT = rgb(0x82d9ff);         // captions, focus outline, done badge
inline constexpr ImU32 WARNING = rgb(0xdeb57c);        // failure caption
inline constexpr ImU32 PANEL = rgb(0x0e1420);          // composer, side panel, workspace strip
inline constexpr ImU32 CARD_FILL = rgb(0x131a29);      // answer bubbles and suggestion cards
inline constexpr ImU32 USER_FILL = rgb(0x1e2a3f);      // the employee's bubbles
inline constexpr ImU32 BORDER = rgb(0x2b364a);
inline constexpr ImU32 FAILED_BORDER = rgb(0x55422c);

}  // namespace assistant::colours
