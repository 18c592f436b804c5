#include "ui/select/present_select_screen.h"

#include <QPointer>
#include <QTimer>

#include "core/channel_provider.h"
#include "ui/select/connection_timer.h"
#include "ui/ui_context.h"

namespace lumora::ui {

PresentSelectScreen::PresentSelectScreen(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("PresentSelectScreen"));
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
  // The result is handled even when this screen has gone meanwhile (the controller
  // closing the dialog while it ends the session), so only the controller is kept.
  core::ChannelProvider& channel = _context.channel;
  connect(dialog, &QDialog::finished, dialog, [dialog, &channel](int) {
    const auto result = dialog->selection();
    dialog->deleteLater();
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
