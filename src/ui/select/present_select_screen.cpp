#include "ui/select/present_select_screen.h"

#include <QPointer>
#include <QTimer>

#include "core/channel_provider.h"
#include "ui/select/connection_timer.h"
#include "ui/ui_context.h"

namespace lumora::ui {

PresentSelectScreen::PresentSelectScreen(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("PresentSelectScreen"));
  // At once, not when the page gets round to deleting this screen: a dialog left open
  // for a moment over the connect screen could still be answered.
  connect(&context.channel, &core::ChannelProvider::changed, this, [this] {
    if (_context.channel.viewState() != core::ViewState::selectScreen) _dismissDialog();
  });
}

PresentSelectScreen::~PresentSelectScreen() { _dismissDialog(); }

void PresentSelectScreen::_dismissDialog() {
  SelectScreenDialog* dialog = _dialog;
  _dialog = nullptr;
  if (!dialog || dialog->isFinished()) return;
  dialog->dismiss();
}

void PresentSelectScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_opened) return;
  _opened = true;
  // Once the page around it is drawn. Not on its own first paint: the screen is empty,
  // and the page lays an empty screen out at no size, where nothing is ever painted.
  QTimer::singleShot(0, this, &PresentSelectScreen::_openDialog);
}

void PresentSelectScreen::_openDialog() {
  QPointer<PresentSelectScreen> self(this);
  ConnectionTimer::instance().startConnectionTimeoutTimer([self] {
    if (self && self->isVisible() && SelectScreenDialog::current()) SelectScreenDialog::current()->cancel();
  });

  auto* dialog = new SelectScreenDialog(window(), &_context);
  SelectScreenDialog::setCurrent(dialog);
  _dialog = dialog;
  // Only the controller is kept: the result is acted on from the dialog, whose
  // handler may end this screen.
  core::ChannelProvider& channel = _context.channel;
  connect(dialog, &QDialog::finished, dialog, [dialog, &channel](int code) {
    const auto result = dialog->selection();
    const QString failure = dialog->failure();
    dialog->deleteLater();
    if (code == SelectScreenDialog::Dismissed) {
      // Closed by the app under a session that ended or moved on: nothing to give up.
      ConnectionTimer::instance().stopConnectionTimeoutTimer();
      return;
    }
    // The desktop could not give a source: say why, then end as a cancel does.
    if (!failure.isEmpty() && channel.makeToast) channel.makeToast(failure);
    handleResult(channel, result);
  });
  dialog->show();
}

void PresentSelectScreen::handleResult(core::ChannelProvider& channel,
                                       const std::optional<CustomDesktopCapturerSource>& result) {
  ConnectionTimer::instance().stopConnectionTimeoutTimer();
  if (result && result->source) {
    // Sound is captured only together with a whole screen.
    const bool systemAudio = result->source->kind == webrtc::CaptureSourceKind::Window ? false : result->shareAudio;
    auto starting = channel.presentStart(*result->source, systemAudio);
    return;
  }
  SelectScreenDialog::stopRefreshTimer();
  if (auto* dialog = SelectScreenDialog::current()) dialog->endSubscriptions();
  channel.presentStop();
  if (channel.moderator()) {
    channel.setViewState(core::ViewState::moderatorWait);
  } else {
    auto ending = channel.presentEnd();
  }
}

}  // namespace lumora::ui
