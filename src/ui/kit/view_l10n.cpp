#include "ui/kit/view_l10n.h"

#include <QVariant>
#include <QWidget>

namespace sm {

const AppL10n& l10nOf(const QWidget* widget) {
  // The language is a dynamic property: the list of a widget's dynamic property names is looked
  // at first, since QObject::property() would search the widget's whole meta-object by name on
  // every ancestor before it reaches the dynamic ones.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (!w->dynamicPropertyNames().contains(kLanguagePropertyName)) continue;
    const QVariant value = w->property(kLanguagePropertyName);
    if (value.isValid()) {
      return AppL10n::of(value.toString() == QLatin1String("en") ? AppLanguage::en
                                                                 : AppLanguage::ko);
    }
  }
  return AppL10n::of(AppLanguage::ko);
}

void setViewLanguage(QWidget* root, AppLanguage language) {
  root->setProperty(kLanguagePropertyName,
                    QString::fromUtf8(languageCode(language).data(),
                                      static_cast<int>(languageCode(language).size())));
}

QString fromUtf8View(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString pickText(const AppL10n& l10n, const LocalizedText& text) {
  return fromUtf8View(l10n.pick(text));
}

}  // namespace sm
