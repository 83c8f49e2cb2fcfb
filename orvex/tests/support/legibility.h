// Test support: the legibility checks every screen and panel must pass at
// the minimum window.
#pragma once

#include <QStringList>

#include "app_core/translations_service.h"

class QWidget;

namespace orvex::test {

// Texts smaller than this many logical pixels are unreadable.
inline constexpr int kMinimumTextPixels = 11;

// Every visible label of `window` that is too small, clipped or drawn outside
// its parents, as "<where>: <text> (<why>)". A label scrolled out of a scroll
// area's view vertically is not clipped (the user scrolls to it); cut
// sideways it is.
[[nodiscard]] QStringList illegibleTexts(QWidget* window);

// Every visible control of `window` (tap targets, sliders, buttons, lists)
// that assistive technology could not name: each has a name, and one
// without a text of its own (an icon, a slider, a switch) is named from the
// registered translation tables in `language` or by the visible label it is
// the buddy of (a camera's own control names are shown untranslated).
[[nodiscard]] QStringList unnamedControls(QWidget* window, LanguageType language);

// Every visible control of `window` (tap targets, sliders) whose hit area, as
// far as its parents and the window leave it, is less than
// AppGesture::kMinimumHit_px either way, as "<where> (<name>): <w> x <h> px".
[[nodiscard]] QStringList smallTargets(QWidget* window);

// The tooltip window Qt shows, or nullptr.
[[nodiscard]] QWidget* shownTooltip();

// Rests the pointer on every visible icon-only control of `window` (the
// tooltip event Qt sends after its delay) and lists those whose tooltip is
// not their name. Moves the pointer; hides the tooltip again at the end.
[[nodiscard]] QStringList wrongTooltips(QWidget* window);

}  // namespace orvex::test
