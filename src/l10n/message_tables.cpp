/*
 * Keeps the loaded translation tables by name and finds the one for a locale by trying ever more
 * general names. initializeMessages() must register a table before tableFor() can find it, as
 * tableFor() loads nothing itself.
 */
#include "l10n/message_tables.h"

#include <QStringList>

#include "l10n/locale_id.h"

namespace lumora::l10n {

namespace {
QStringList searchOrder(const QString& name) {
  // For "de-at" this gives "de-at", "de_AT", "de", "fallback"; the first match wins.
  return {name, canonicalizedLocale(name), languagePart(name), QStringLiteral("fallback")};
}
}  // namespace

MessageTables& MessageTables::instance() {
  static MessageTables tables;
  return tables;
}

std::unique_ptr<QTranslator> MessageTables::loadAvailable(const QString& name) const {
  static const QStringList available{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("ru"),
                                     QStringLiteral("zh")};
  if (!available.contains(name)) return nullptr;
  auto table = std::make_unique<QTranslator>();
  // A resource that fails to load counts as absent, so the search moves on to the next name.
  if (!table->load(QStringLiteral(":/i18n/lumora_%1.qm").arg(name))) return nullptr;
  return table;
}

bool MessageTables::initializeMessages(const QString& localeName) {
  for (const QString& candidate : searchOrder(localeName)) {
    if (_registered.count(candidate)) return true;
    if (auto table = loadAvailable(candidate)) {
      _registered.emplace(candidate, std::move(table));
      _lastValid = false;  // a new table may answer a name that found none before
      return true;
    }
  }
  return false;
}

const QTranslator* MessageTables::tableFor(const QString& localeName) {
  // Repeated lookups in one language skip the search. A null result is remembered too, which is
  // why _lastValid exists beside the pointer.
  if (_lastValid && localeName == _lastName) return _lastTable;
  const QTranslator* found = nullptr;
  for (const QString& candidate : searchOrder(localeName)) {
    auto it = _registered.find(candidate);
    if (it != _registered.end()) {
      // The map keeps ownership; the cached pointer holds because no table is removed here.
      found = it->second.get();
      break;
    }
  }
  _lastName = localeName;
  _lastTable = found;
  _lastValid = true;
  return found;
}

std::optional<QString> MessageTables::message(const QTranslator& table, const QString& key) {
  // Id-based catalogues keep every message in the nameless context under its id.
  QString text = table.translate(nullptr, key.toUtf8().constData());
  if (text.isEmpty()) return std::nullopt;  // no message in the catalogue is empty
  return text;
}

}  // namespace lumora::l10n
