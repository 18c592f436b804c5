#include "ui/tray_status.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "ui/present/present_present_start.h"
#include "ui/present/present_timer.h"
#include "ui/present/touch_back_button.h"
#include "ui/remote/remote_screen_tool.h"
#include "ui/remote/remote_screen_widget.h"
#include "ui/ui_context.h"
#include "ui/widgets/icon_text_button.h"

namespace lumora::ui {

namespace {

using core::ViewState;

// The launcher's picture with a dot for the state in its lower right corner.
QIcon stateIcon(TrayStatus::State state) {
  static const QColor dots[] = {QColor(), QColor(0x9e, 0x9e, 0x9e), QColor(0x43, 0xa0, 0x47), QColor(0xff, 0xb3, 0x00),
                                QColor(0x29, 0x79, 0xff)};
  QIcon icon;
  for (const int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(QStringLiteral(":/assets/images/ic_launcher.svg")).render(&painter, QRectF(0, 0, side, side));
    const qreal dot = side * 0.42;
    painter.setPen(QPen(Qt::white, qMax(1.0, side / 16.0)));
    painter.setBrush(dots[int(state)]);
    painter.drawEllipse(QRectF(side - dot - 0.5, side - dot - 0.5, dot, dot));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

present::PresentStartScreen* presentingScreen(QWidget* screen) {
  return qobject_cast<present::PresentStartScreen*>(screen);
}

RemoteScreenWidget* receivingScreen(QWidget* screen) { return qobject_cast<RemoteScreenWidget*>(screen); }

}  // namespace

TrayStatus::TrayStatus(UiContext& context, std::function<QWidget*()> currentScreen, QWidget* window)
    : _context(context), _currentScreen(std::move(currentScreen)), _window(window), _menu(std::make_unique<QMenu>()) {
  // Where the toolkit draws the menu itself (trays without a menu protocol), it opens
  // on the desktop's panel, not on the app's dark window: the style's own light colours
  // keep the Touchback check box visible.
  _menu->setPalette(QApplication::style()->standardPalette());
  _pause = _menu->addAction(QString());
  _stop = _menu->addAction(QString());
  _touchBack = _menu->addAction(QString());
  _touchBack->setCheckable(true);
  _leave = _menu->addAction(QString());
  _menu->addSeparator();
  _showWindow = _menu->addAction(QString());

  // Each entry is the screen's own control, pressed.
  connect(_pause, &QAction::triggered, this, [this] {
    if (auto* screen = presentingScreen(screenNow())) screen->pauseButton()->click();
    refresh();
  });
  connect(_stop, &QAction::triggered, this, [this] {
    if (auto* screen = presentingScreen(screenNow())) screen->stopButton()->click();
    refresh();
  });
  connect(_touchBack, &QAction::triggered, this, [this] {
    auto* screen = presentingScreen(screenNow());
    if (screen && screen->touchBackButton()) screen->touchBackButton()->switchButton()->click();
    refresh();
  });
  connect(_leave, &QAction::triggered, this, [this] {
    auto* screen = receivingScreen(screenNow());
    if (screen && screen->tool() && screen->tool()->action) screen->tool()->action();
    refresh();
  });
  connect(_showWindow, &QAction::triggered, this, [this] {
    if (!_window) return;
    _window->showNormal();
    _window->raise();
    _window->activateWindow();
  });

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    _icon = std::make_unique<QSystemTrayIcon>();
    _icon->setContextMenu(_menu.get());
    connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) _showWindow->trigger();
    });
  }
  _clock = new QTimer(this);
  _clock->setInterval(1000);
  connect(_clock, &QTimer::timeout, this, &TrayStatus::refresh);
  _clock->start();
  connect(&context.channel, &core::ChannelProvider::changed, this, [this] {
    // After the window has made its new screen for this change.
    QTimer::singleShot(0, this, &TrayStatus::refresh);
  });
  connect(&context, &UiContext::localeApplied, this, &TrayStatus::refresh);
  refresh();
}

TrayStatus::~TrayStatus() = default;

QWidget* TrayStatus::screenNow() const { return _currentScreen ? _currentScreen() : nullptr; }

void TrayStatus::refresh() {
  core::ChannelProvider& channel = _context.channel;
  auto* presenting = presentingScreen(screenNow());
  State state = State::hidden;
  if (channel.channel()) {
    state = State::connected;
    if (presenting) state = presenting->running() ? State::presenting : State::paused;
    if (channel.viewState() == ViewState::remoteScreen) state = State::receiving;
  }
  const bool changed = state != _state;
  _state = state;
  _retranslate();
  _pause->setVisible(presenting != nullptr);
  _stop->setVisible(presenting != nullptr);
  const bool touchBack = presenting && presenting->touchBackButton();
  _touchBack->setVisible(touchBack);
  if (touchBack) _touchBack->setChecked(presenting->touchBackButton()->value());
  _leave->setVisible(state == State::receiving);
  if (!_icon) return;
  if (changed && state != State::hidden) _icon->setIcon(stateIcon(state));
  _icon->setToolTip(toolTip());
  _icon->setVisible(state != State::hidden);
}

QString TrayStatus::toolTip() const {
  const l10n::S& s = l10n::S::current();
  QString text = s.tray_connected_to().arg(_context.channel.displayName());
  if (auto* presenting = presentingScreen(screenNow()))
    text += u'\n' + (presenting->running() ? s.tray_presenting() : s.tray_paused()) + QStringLiteral(" · ") +
            presenting->presentTimer()->displayText();
  else if (_state == State::receiving)
    text += u'\n' + s.tray_receiving();
  return text;
}

void TrayStatus::_retranslate() {
  const l10n::S& s = l10n::S::current();
  auto* presenting = presentingScreen(screenNow());
  _pause->setText(presenting && !presenting->running() ? s.present_state_resume() : s.present_state_pause());
  _stop->setText(s.present_state_stop());
  _touchBack->setText(s.main_touch_back());
  _leave->setText(s.tray_leave());
  _showWindow->setText(s.tray_show_window());
}

}  // namespace lumora::ui
