// The view-context text look-up: the language of the nearest ancestor widget that carries one
// (the root view sets it), else the Korean set, as appL10n() does without a locale controller.
#pragma once

#include <QString>

#include "l10n/app_l10n.h"

class QWidget;

namespace sm {

inline constexpr const char* kLanguagePropertyName = "sermeliqueLanguage";

const AppL10n& l10nOf(const QWidget* widget);
void setViewLanguage(QWidget* root, AppLanguage language);

// The side of a text pair in the set's language, as a QString.
QString pickText(const AppL10n& l10n, const LocalizedText& text);
// UTF-8 text as a QString.
QString fromUtf8View(std::string_view text);

}  // namespace sm
