/*
 * Wraps a QSettings object and keeps it from starting on a file that is not text. The factories
 * pass the backing file to moveAsideIfNotText() (openDefault() only where the native store is a
 * file), so QSettings then begins without it. Values set later stay with QSettings until it syncs
 * by itself or flush() is called.
 */
#include "core/preferences.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QDebug>

namespace lumora::core {

namespace {
// Text here means valid UTF-8 without a zero byte; an empty file passes. The zero byte needs its
// own test because it is valid UTF-8. Stateless makes a character cut off at the end count as an
// error instead of waiting for more input.
bool looksLikeText(const QByteArray& bytes) {
  if (bytes.contains('\0')) return false;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)utf8.decode(bytes);
  return !utf8.hasError();
}
}  // namespace

QString moveAsideIfNotText(const QString& path) {
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // Closed before the rename, which some platforms refuse for an open file.
  file.close();
  if (looksLikeText(bytes)) return {};
  const QString aside = path + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss");
  if (!QFile::rename(path, aside)) {
    qWarning().noquote() << "Preferences file" << path << "is unreadable and could not be moved aside";
    return {};
  }
  qWarning().noquote() << "Preferences file" << path << "is unreadable; kept as" << aside
                       << "and starting with fresh preferences";
  return aside;
}

Preferences::Preferences(std::unique_ptr<QSettings> settings) : _settings(std::move(settings)) {}

std::unique_ptr<Preferences> Preferences::openDefault() {
  // Also tells where the native store lies; after a move it is replaced, as it may have read the
  // damaged file already.
  auto settings = std::make_unique<QSettings>();
  if (settings->format() == QSettings::NativeFormat && QFileInfo(settings->fileName()).isAbsolute()) {
    // On Linux and macOS the native store is a file that we can check before QSettings rewrites it.
    if (!moveAsideIfNotText(settings->fileName()).isEmpty()) settings = std::make_unique<QSettings>();
  }
  return std::unique_ptr<Preferences>(new Preferences(std::move(settings)));
}

std::unique_ptr<Preferences> Preferences::openFile(const QString& path) {
  moveAsideIfNotText(path);
  return std::unique_ptr<Preferences>(new Preferences(std::make_unique<QSettings>(path, QSettings::IniFormat)));
}

QString Preferences::string(const QString& key) const {
  const QVariant value = _settings->value(key);
  // A value of another type gives "" and is not converted: an unquoted "a, b" in an INI file, for
  // example, is read as a string list.
  if (value.typeId() != QMetaType::QString) return {};
  return value.toString();
}

void Preferences::setString(const QString& key, const QString& value) { _settings->setValue(key, value); }

bool Preferences::flush() {
  _settings->sync();
  if (_settings->status() == QSettings::AccessError) {
    qWarning().noquote() << "Preferences could not be written to" << _settings->fileName();
    return false;
  }
  return true;
}

}  // namespace lumora::core
