/*
 * Answers requests on a local socket with JSON that describes the matching widgets.
 * startAutomationProbe opens the server; each line read from a client goes to answer, which looks
 * widgets up by object name and describes each match. The work is driven by Qt's event loop
 * through signals, and the application object must exist before the start, because it owns the
 * server.
 */
#include "automation_probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <algorithm>

namespace lumora {
namespace {

// Widgets matching a path of object names separated by "/": the first name anywhere,
// each further one among the descendants of the previous matches.
QList<QWidget*> widgetsAt(const QString& path) {
  QList<QWidget*> found;
  // Empty parts are dropped, so "/a//b" means the same as "a/b", and an empty path matches
  // nothing.
  const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (names.isEmpty()) return found;
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->objectName() == names.first()) found.append(widget);
  for (qsizetype i = 1; i < names.size(); ++i) {
    // Matches nested in one another share descendants, hence the duplicate check.
    QList<QWidget*> next;
    for (QWidget* parent : found)
      for (QWidget* child : parent->findChildren<QWidget*>(names[i]))
        if (!next.contains(child)) next.append(child);
    found = next;
  }
  return found;
}

QJsonObject describe(QWidget* widget) {
  const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
  QJsonObject out{
      {"name", widget->objectName()},
      {"class", QString::fromLatin1(widget->metaObject()->className())},
      {"x", topLeft.x()},
      {"y", topLeft.y()},
      {"w", widget->width()},
      {"h", widget->height()},
      {"visible", widget->isVisible()},
      {"enabled", widget->isEnabled()},
      {"accessibleName", widget->accessibleName()},
  };
  // A widget without this property yields an invalid QVariant, and the key is left out.
  const QVariant text = widget->property("text");
  if (text.canConvert<QString>()) out.insert("text", text.toString());
  if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isCheckable())
    out.insert("checked", button->isChecked());
  return out;
}

QByteArray answer(const QByteArray& request) {
  QJsonArray widgets;
  for (QWidget* widget : widgetsAt(QString::fromUtf8(request.trimmed()))) widgets.append(describe(widget));
  // Compact JSON has no line breaks, so the final newline marks the end of the answer. No match
  // gives an empty array.
  return QJsonDocument(QJsonObject{{"widgets", widgets}}).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

void startAutomationProbe() {
  const QString path = qEnvironmentVariable("LUMORA_AUTOMATION_SOCKET");
  if (path.isEmpty()) return;
  auto* server = new QLocalServer(qApp);
  // A socket file left by a crashed run would make listen fail.
  QLocalServer::removeServer(path);
  if (!server->listen(path)) {
    qWarning().noquote() << "Automation probe: cannot listen on" << path << server->errorString();
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    // One signal may stand for several waiting connections.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // A line that has only partly arrived stays buffered until a later readyRead.
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        // One request per line: a path of object names.
        while (socket->canReadLine()) socket->write(answer(socket->readLine()));
      });
    }
  });
}

}  // namespace lumora
