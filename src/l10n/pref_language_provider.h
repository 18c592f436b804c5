#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "l10n/locale_id.h"

namespace lumora::core {
class Preferences;
}

namespace lumora::l10n {

// The user's choice of interface language, kept under "app_language" as the
// language's name (e.g. "Deutsch"). Without a choice the language follows the
// system locale.
class PrefLanguageProvider : public QObject {
  Q_OBJECT
 public:
  // systemLocaleName: as the platform reports it, e.g. "de_DE".
  PrefLanguageProvider(core::Preferences& preferences, QString systemLocaleName, QObject* parent = nullptr);

  // The ordered table of language names and their locales.
  static const std::vector<std::pair<QString, LocaleId>>& languages();
  // The language name that the system locale selects ("English" when none matches).
  static QString defaultLanguage(const QString& systemLocaleName);

  QString language() const;
  std::optional<LocaleId> locale() const;
  void setLanguage(const QString& name);

 signals:
  void changed();

 private:
  core::Preferences& _preferences;
  QString _systemLocaleName;
  QString _chosen;
};

}  // namespace lumora::l10n
