// The colours of the application's own themes (serme_theme.h) that are not design tokens, each
// named once. The light theme otherwise draws from SmColors and SmTints (sm_tokens.h); the data
// theme, the dark variant of monitor panels, has a palette of its own. The four container
// colours marked "generated" are what the seed colour gives for roles the themes do not set.
#pragma once

#include <QColor>

namespace sm {

namespace SermeColors {
inline const QColor brandDeep{0x16, 0x1F, 0x4D};   // text on brand tint, pressed filled button
inline const QColor brandHover{0x30, 0x3E, 0x7F};  // hovered or focused filled button
inline const QColor tealDeep{0x08, 0x75, 0x68};    // text on teal tint, the EEG accent
inline const QColor tertiary{0x32, 0x75, 0xC7};
inline const QColor containerHigh{0xE7, 0xEA, 0xF1};      // also disabled fills and progress tracks
inline const QColor tertiaryContainer{0xD6, 0xE3, 0xFF};  // generated
inline const QColor onTertiaryContainer{0x00, 0x1B, 0x3E};  // generated
inline const QColor errorContainer{0xFF, 0xDA, 0xD9};       // generated
inline const QColor onErrorContainer{0x41, 0x00, 0x06};     // generated
}  // namespace SermeColors

namespace SermeDataColors {
inline const QColor background{0x0B, 0x12, 0x20};  // page background, text on primary
inline const QColor surface{0x12, 0x1C, 0x2E};     // cards, toolbars, dark panels
inline const QColor raised{0x17, 0x24, 0x3A};      // dialogs, menus, fields, chips
inline const QColor raisedHigh{0x26, 0x35, 0x4B};  // high containers, selected chips
inline const QColor outline{0x26, 0x36, 0x4E};     // borders and dividers
inline const QColor text{0xF8, 0xFA, 0xFC};
inline const QColor muted{0x9A, 0xA8, 0xBD};  // secondary text and icons
inline const QColor disabled{0x64, 0x74, 0x8B};
inline const QColor primary{0x60, 0xA5, 0xFA};           // also the seed
inline const QColor primaryContainer{0x31, 0x57, 0xB7};  // also the filled button
inline const QColor primaryHover{0x3B, 0x63, 0xC5};
inline const QColor primaryPressed{0x24, 0x45, 0x95};
inline const QColor focus{0x7C, 0xA2, 0xFF};
inline const QColor secondary{0x34, 0xD3, 0x99};
inline const QColor tertiary{0xFB, 0xBF, 0x24};
inline const QColor error{0xF8, 0x71, 0x71};
inline const QColor tertiaryContainer{0x5B, 0x43, 0x00};    // generated
inline const QColor onTertiaryContainer{0xFF, 0xDF, 0x9E};  // generated
inline const QColor errorContainer{0x93, 0x00, 0x0A};       // generated
inline const QColor onErrorContainer{0xFF, 0xDA, 0xD6};     // generated
}  // namespace SermeDataColors

}  // namespace sm
