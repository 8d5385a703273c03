// The colour helpers every theme and every self-painting widget share: a colour at an opacity,
// and a colour as style-sheet text. The colours themselves are named once, in sm_tokens.h (the
// design tokens) and serme_colors.h (the application themes' own colours).
#pragma once

#include <QColor>
#include <QString>

namespace sm {

// The colour with its opacity set (0 transparent .. 1 opaque).
QColor withOpacity(QColor color, double opacity);
// The colour with its alpha set (0 .. 255).
QColor withAlpha(QColor color, int alpha);
// The colour as a style sheet reads it: #rrggbb when opaque, else rgba(r,g,b,alpha 0..255).
QString cssColor(const QColor& color);
// The style sheet of a label drawn in one colour on no background of its own. A style sheet
// rather than the palette: under a theme's style sheet a widget's palette colours are not used
// for its text.
QString labelColorStyle(const QColor& color);

}  // namespace sm
