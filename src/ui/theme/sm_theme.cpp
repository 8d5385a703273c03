/*
 * Builds the EEG page theme from the shared colour tokens, turns it into a palette and a style
 * sheet, and sets both on a page's root widget. Most colours pass through the theme value, but
 * some, such as the tooltip colours and the filled button's hover, are read straight from the
 * tokens. Changing a field of SmTheme therefore does not recolour everything.
 */
#include "ui/theme/sm_theme.h"

#include <QWidget>

#include "ui/theme/serme_assets.h"
#include "ui/theme/serme_colors.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

SmTheme buildSmTheme() {
  using namespace SmColors;
  const QColor white(Qt::white);
  SmTheme t;
  // These 33 values are matched to SmColorScheme by position alone. All are QColor, so a swapped,
  // missing or extra middle entry shifts roles without a type error: the 24th value, page, is
  // containerLowest, which palette() uses for alternate rows. Adding or moving a member there
  // means editing this list too.
  t.scheme = SmColorScheme{
      brand,
      white,
      brandSoft,
      brand,
      teal,
      white,
      SmTints::tealSoft,
      tealInk,
      amber,
      white,
      SmTints::amberSoft,
      amberInk,
      red,
      white,
      SmTints::redSoft,
      red,
      white,
      ink,
      muted,
      outline,
      hairline,
      page,
      brandSoft,
      page,
      white,
      white,
      brandSoft,
      outline,
      shadowInk,
      ink,
      ink,
      white,
      brandBright,
  };
  t.pageBackground = page;
  t.canvas = white;
  t.card = white;
  t.divider = hairline;
  t.disabled = SmColors::disabled;
  t.icon = muted;
  // The four overlays keep their strength in the alpha, so they tint the surface beneath instead
  // of hiding it.
  t.hover = withOpacity(ink, 0.04);
  t.focus = withOpacity(brand, 0.20);
  t.splash = withOpacity(brand, 0.12);
  t.highlight = withOpacity(brand, 0.08);
  return t;
}

QPalette SmTheme::palette() const {
  QPalette p;
  p.setColor(QPalette::Window, pageBackground);
  p.setColor(QPalette::WindowText, scheme.onSurface);
  p.setColor(QPalette::Base, scheme.surface);
  p.setColor(QPalette::AlternateBase, scheme.containerLowest);
  p.setColor(QPalette::Text, scheme.onSurface);
  // A fixed token, like the tooltip colours below: the scheme has no influence on it.
  p.setColor(QPalette::PlaceholderText, SmColors::subtle);
  p.setColor(QPalette::Button, scheme.surface);
  p.setColor(QPalette::ButtonText, scheme.onSurface);
  p.setColor(QPalette::Highlight, scheme.primary);
  p.setColor(QPalette::HighlightedText, scheme.onPrimary);
  p.setColor(QPalette::ToolTipBase, SmColors::brandSoft);
  p.setColor(QPalette::ToolTipText, SmColors::ink);
  p.setColor(QPalette::Link, scheme.primary);
  // Must stay after the general colours, since setColor() without a group also writes the disabled
  // group and would replace these.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

QString SmTheme::styleSheet() const {
  const auto& s = scheme;
  QString q;
  // Under a style sheet Qt draws text in the style sheet's colour, not the palette's: the base
  // text colour comes first so that every later, control-specific rule still wins.
  q += QStringLiteral("QWidget{color:%1;}QWidget:disabled{color:%2;}")
           .arg(cssColor(s.onSurface), cssColor(disabled));
  q += QStringLiteral(
           "QToolTip{background:%1;color:%2;border:1px solid %3;border-radius:10px;"
           "padding:4px 8px;font-size:12px;}")
           .arg(cssColor(SmColors::brandSoft), cssColor(SmColors::ink), cssColor(s.outline));
  q += QStringLiteral(
           "QScrollBar:vertical{width:6px;background:transparent;margin:0;}"
           "QScrollBar:horizontal{height:6px;background:transparent;margin:0;}"
           "QScrollBar::handle{background:%1;border-radius:3px;min-height:24px;min-width:24px;}"
           "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
           "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
           .arg(cssColor(s.outline));
  q += QStringLiteral(
           "QMenu{background:%1;border:1px solid %2;border-radius:18px;padding:6px 0;"
           "color:%3;font-size:13px;}QMenu::item{padding:8px 16px;}"
           "QMenu::item:selected{background:%4;}")
           .arg(cssColor(s.surface), cssColor(s.outline), cssColor(s.onSurface), cssColor(hover));
  // The disabled rule names QLineEdit alone; the two multi-line editors get their disabled text
  // colour from the QWidget:disabled rule at the top.
  q += QStringLiteral(
           "QLineEdit,QPlainTextEdit,QTextEdit{background:%1;border:1px solid %2;"
           "border-radius:10px;padding:9px 10px;font-size:13px;color:%3;}"
           "QLineEdit:focus,QPlainTextEdit:focus,QTextEdit:focus{border-color:%4;}"
           "QLineEdit:disabled{border-color:%5;color:%6;}")
           .arg(cssColor(s.surface), cssColor(s.outline), cssColor(s.onSurface),
                cssColor(s.primary), cssColor(SmColors::hairline), cssColor(disabled));
  // Filled buttons are the default; [smVariant="outlined"] and [smVariant="text"] pick the others.
  q += QStringLiteral(
           "QPushButton{background:%1;color:%2;border:none;border-radius:12px;"
           "min-height:36px;padding:0 16px;font-size:13px;font-weight:700;}"
           "QPushButton:hover{background:%3;}"
           "QPushButton:disabled{background:%4;color:%5;}")
           .arg(cssColor(s.primary), cssColor(s.onPrimary), cssColor(SermeColors::brandHover),
                cssColor(SmColors::brandSoft), cssColor(disabled));
  // %1 stands twice and arg() fills both places, so five arguments serve six markers: a disabled
  // outlined button keeps the surface colour.
  q += QStringLiteral(
           "QPushButton[smVariant=\"outlined\"]{background:%1;color:%2;border:1px solid %3;"
           "padding:0 14px;font-weight:400;}"
           "QPushButton[smVariant=\"outlined\"]:hover{background:%4;}"
           "QPushButton[smVariant=\"outlined\"]:disabled{background:%1;color:%5;}")
           .arg(cssColor(s.surface), cssColor(s.onSurface), cssColor(s.outline),
                cssColor(SmColors::page), cssColor(disabled));
  // The disabled rule sets no background. It stays transparent because the variant's base rule is
  // as specific as QPushButton:disabled and comes later; moved above the plain button block, it
  // would lose to brandSoft.
  q += QStringLiteral(
           "QPushButton[smVariant=\"text\"]{background:transparent;color:%1;border:none;"
           "min-height:30px;padding:0 10px;border-radius:10px;font-weight:400;}"
           "QPushButton[smVariant=\"text\"]:hover{background:%2;}"
           "QPushButton[smVariant=\"text\"]:disabled{color:%3;}")
           .arg(cssColor(s.primary), cssColor(highlight), cssColor(disabled));
  // All three values go in with one arg() call, which does not scan inserted text again, so a
  // percent sign in the asset path cannot be taken for a marker.
  q += QStringLiteral(
           "QCheckBox::indicator{width:16px;height:16px;border-radius:4px;"
           "border:1.5px solid %1;background:transparent;}"
           "QCheckBox::indicator:checked{background:%2;border-color:%2;image:url(%3);}")
           .arg(cssColor(s.outline), cssColor(s.primary),
                sermeAssetPath(QStringLiteral("images/sm_check_mark.svg")));
  return q;
}

// root must not be null. No theme name is stored here, so sermeThemeOf() below this page still
// answers from the nearest applySermeTheme() mark, or with the light theme.
void applySmTheme(QWidget* root, const SmTheme& theme) {
  root->setPalette(theme.palette());
  root->setStyleSheet(theme.styleSheet());
}

}  // namespace sm
