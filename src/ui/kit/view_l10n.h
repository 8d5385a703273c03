// The view-context text look-up: the language of the nearest ancestor widget that carries one
// (the root view sets it), else the Korean set, as appL10n() does without a locale controller.
#pragma once

#include "l10n/app_l10n.h"

class QWidget;

namespace sm {

inline constexpr const char* kLanguagePropertyName = "sermeliqueLanguage";

const AppL10n& l10nOf(const QWidget* widget);
void setViewLanguage(QWidget* root, AppLanguage language);

}  // namespace sm
