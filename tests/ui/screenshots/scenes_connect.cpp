// Scenes of the connect screen and the name entry.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "core/channel_provider.h"
#include "core/data_display_code.h"
#include "scene.h"
#include "ui/connect/moderator_idle.h"
#include "ui/connect/present_idle.h"
#include "ui/ui_context.h"
#include "ui/widgets/custom_text_form_field.h"

namespace lumora::ui::shots {
namespace {

// The visible screen of a type once the page has made it (and dropped any old one).
template <typename Screen>
Screen* shownScreen(SceneHost& host) {
  // Gives the page up to three seconds to appear. On timeout the result is null, so a caller that
  // uses the screen has to check it first.
  const QDeadlineTimer deadline(3000);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents() does not carry out deleteLater() calls made at this loop level. Without this
    // line a replaced screen of the same type could stay among the window's children and be
    // returned instead of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (Screen* screen : host.window->findChildren<Screen*>())
      if (screen->isVisible()) return screen;
  }
  return nullptr;
}

void typeInto(CustomTextFormField* field, const QString& text) {
  QLineEdit* edit = field->lineEdit();
  edit->setFocus(Qt::OtherFocusReason);
  // One press and one release per character, so the field reacts as it does to a keyboard. The key
  // code can stay 0 because a line edit inserts the event's text.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &release);
  }
}

void tap(QWidget* widget) {
  // Synthetic clicks do not move the focus as a real one does.
  widget->setFocus(Qt::MouseFocusReason);
  const QPointF at = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  // The buttons argument is what remains held after the event: the left button on the press, none
  // on the release.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// The store is one instance for the whole process, so codes saved by an earlier scene are removed
// before the new ones go in.
void storeHistory(const QStringList& codes) {
  core::DataDisplayCode& store = core::DataDisplayCode::instance();
  for (const QString& code : store.load()) store.remove(code);
  for (const QString& code : codes) store.save(code);
}

PresentIdle* connectScreen(SceneHost& host) {
  host.context->channel.resetMessage();
  host.context->channel.presentMainPage();
  return shownScreen<PresentIdle>(host);
}

// The codes are stored before the page opens, so they are in place whenever the screen reads them.
void history(SceneHost& host, const QStringList& codes) {
  storeHistory(codes);
  if (PresentIdle* screen = connectScreen(host)) tap(screen->fields()->displayCodeField()->lineEdit());
}

ModeratorIdle* nameScreen(SceneHost& host) {
  host.context->channel.presentModeratorNamePage();
  return shownScreen<ModeratorIdle>(host);
}

}  // namespace

// Scenes register during static initialisation, before main() runs, and within a file in the order
// written. The macro takes two arguments and braces do not shield commas from the preprocessor, so
// a body's commas must stay inside parentheses.
LUMORA_SCENE("connect", [](SceneHost& host) { connectScreen(host); });

LUMORA_SCENE("connect-filled", [](SceneHost& host) {
  if (PresentIdle* screen = connectScreen(host)) {
    typeInto(screen->fields()->displayCodeField(), QStringLiteral("7ex4pq2ma9k"));
    typeInto(screen->fields()->passwordField(), QStringLiteral("4821"));
  }
});

LUMORA_SCENE("connect-errors", [](SceneHost& host) {
  host.context->channel.presentMainPage();
  // Set without going through connectScreen(), whose resetMessage() call belongs before an error,
  // not after it.
  host.context->channel.setChannelConnectError(core::ChannelConnectError::networkError);
  if (PresentIdle* screen = shownScreen<PresentIdle>(host)) typeInto(screen->fields()->passwordField(), "12a");
});

// A receive session that never got a picture: the longest connect error line.
LUMORA_SCENE("connect-no-picture", [](SceneHost& host) {
  host.context->channel.presentMainPage();
  host.context->channel.setChannelConnectError(core::ChannelConnectError::remoteScreenNoPicture);
  // Called only for its waiting; the screen itself is not needed.
  shownScreen<PresentIdle>(host);
});

LUMORA_SCENE("connect-history", [](SceneHost& host) {
  history(host, {QStringLiteral("7EX-4PQ-2MA-9K"), QStringLiteral("1EK-F00-000-00"), QStringLiteral("E7U-RI2-V7")});
});

LUMORA_SCENE("connect-history-scroll", [](SceneHost& host) {
  history(host, {QStringLiteral("7EX-4PQ-2MA-9K"), QStringLiteral("1EK-F00-000-00"), QStringLiteral("E7U-RI2-V7"),
                 QStringLiteral("6FN-7U9-3PL"), QStringLiteral("6CB-5UR-11B"), QStringLiteral("E7T-DIO-ZJ"),
                 QStringLiteral("7E")});
});

LUMORA_SCENE("connect-loading", [](SceneHost& host) {
  if (PresentIdle* screen = connectScreen(host)) {
    typeInto(screen->fields()->displayCodeField(), QStringLiteral("7ex4pq2ma9k"));
    typeInto(screen->fields()->passwordField(), QStringLiteral("4821"));
    // typeInto() leaves the password field focused, so the focus is given up before the loading
    // look starts.
    screen->fields()->passwordField()->removeFocus();
    // The loading look without a connect: nothing leaves the machine.
    screen->nextButton()->setLoading(true);
  }
});

LUMORA_SCENE("name", [](SceneHost& host) { nameScreen(host); });

LUMORA_SCENE("name-hint", [](SceneHost& host) {
  // Runs the screen's action directly, with no name typed by the scene.
  if (ModeratorIdle* screen = nameScreen(host)) screen->presentAction();
});

}  // namespace lumora::ui::shots
