/*
 * Assembles a static page from a fixed table: one info row per component goes into a card, the
 * card into a centring frame, the frame into a scroll area, and that into the app shell under a
 * top bar and header. Everything is built once in the constructor, so nothing is refreshed later.
 * The only interaction is the back button, which pops the page's route.
 */
#include "ui/screens/settings/settings_licenses_page.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_top_bar.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/settings/settings_fields.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/shell/sm_page_route.h"

namespace sm {

namespace {

constexpr int kMaxWidth = 760;
constexpr int kSideInset = 20;
constexpr int kRowGap = 8;

// Both texts are UTF-8 literals, converted when the rows are built. A new table entry appears on
// the page without further code.
struct Component {
  const char* name;
  const char* licence;
};

// What the application ships or links, with the licence its terms come under.
constexpr Component kComponents[] = {
    {"Qt 6 (Core, Gui, Widgets, Svg, Bluetooth)", "GNU LGPL v3"},
    {"nlohmann/json", "MIT"},
    {"zlib", "zlib License"},
    {"Noto Sans, Noto Sans CJK KR", "SIL Open Font License 1.1"},
    {"IBM Plex Mono", "SIL Open Font License 1.1"},
};

constexpr LocalizedText kTitle{"Open-source licenses", "오픈소스 라이선스"};
constexpr LocalizedText kSettings{"Settings", "설정"};
constexpr LocalizedText kComponentsTitle{"Components", "구성 요소"};

}  // namespace

SettingsLicensesPage::SettingsLicensesPage(const QString& applicationName, const QString& version,
                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settings-licenses-page"));
  // The language is read from the parent once, and the texts picked here stay as they are for the
  // life of the page.
  const AppL10n& l10n = l10nOf(parent);
  auto* topBar = new SmTopBar({.onBack =
                                   [this] {
                                     // Looked up at the press, when the page is in its final place
                                     // in the widget tree. Without a navigator, or with nothing
                                     // beneath this page, the press does nothing.
                                     const PageNavigator* navigator = PageNavigator::of(this);
                                     if (navigator != nullptr && navigator->canPop())
                                       popSmPageRoute(this);
                                   },
                               .backLabel = pickText(l10n, kSettings)},
                              l10n);
  auto* header = new SmHeader(
      {.title = pickText(l10n, kTitle), .eyebrow = applicationName + QLatin1Char(' ') + version});

  auto* body = new QWidget;
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kRowGap);
  for (const Component& component : kComponents) {
    rows->addWidget(SettingsInfoRow::ofText(QString::fromUtf8(component.licence),
                                            QString::fromUtf8(component.name), body));
  }
  auto* card = new SmCard(body, {.title = pickText(l10n, kComponentsTitle)});
  card->setMaximumWidth(kMaxWidth);

  // The frame fills the viewport so that the card can be capped and centred inside it. In a
  // viewport 1000 px wide the insets leave 960, so at least 100 px stays free on each side of a
  // card of at most 760. The stretch keeps a short card at the top.
  auto* frame = new QWidget;
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(kSideInset, 0, kSideInset, 0);
  frameLayout->addWidget(card, 0, Qt::AlignHCenter);
  frameLayout->addStretch();
  auto* scroll = settingsScrollArea(QStringLiteral("settings-licenses-scroll"), frame);

  auto* shell = new SmAppShell({.topBar = topBar, .header = header, .body = scroll}, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell);
}

}  // namespace sm
