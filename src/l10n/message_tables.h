#pragma once

#include <QString>
#include <QTranslator>
#include <map>
#include <memory>
#include <optional>

namespace lumora::l10n {

// The per-language message tables (compiled Linguist catalogues in the
// resources) and the ones registered so far. Registered tables stay for the
// life of the process.
class MessageTables {
 public:
  static MessageTables& instance();

  // Registers the table for a locale name, searching the name, its canonical
  // form, its language part and "fallback". True when one was found.
  bool initializeMessages(const QString& localeName);

  // The registered table for a locale name (same search), or null.
  const QTranslator* tableFor(const QString& localeName);

  // The text of key in that table, or nothing when the table lacks it.
  static std::optional<QString> message(const QTranslator& table, const QString& key);

 private:
  std::unique_ptr<QTranslator> loadAvailable(const QString& name) const;

  std::map<QString, std::unique_ptr<QTranslator>> _registered;
  QString _lastName;
  const QTranslator* _lastTable = nullptr;
  bool _lastValid = false;
};

}  // namespace lumora::l10n
