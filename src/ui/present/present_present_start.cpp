#include "ui/present/present_present_start.h"

#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "ui/demo_provider.h"
#include "ui/present/connection_health.h"
#include "ui/present/present_timer.h"
#include "ui/present/touch_back_button.h"
#include "ui/ui_context.h"
#include "ui/widgets/icon_text_button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/text_font.h"

namespace lumora::ui::present {

PresentingScreen::PresentingScreen(UiContext& context, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _title(new QLabel),
      _timer(new PresentTimer([this] { return _running; })),
      _pause(new IconTextButton(icons::pausePresentation, kControlIconPixels)),
      _stop(new IconTextButton(icons::cancelPresentation, kControlIconPixels)),
      _controls(new QVBoxLayout) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  _title->setObjectName(QStringLiteral("presentTimeTitle"));
  _pause->setObjectName(QStringLiteral("pauseResumeButton"));
  _stop->setObjectName(QStringLiteral("stopPresentingButton"));
  _title->setFont(textFont(28));
  _title->setStyleSheet(QStringLiteral("color: white;"));
  _title->setAlignment(Qt::AlignCenter);
  _title->setWordWrap(true);
  for (IconTextButton* control : {_pause, _stop}) {
    control->setStyle(IconTextButton::Style::row);
    control->setTextPixels(kControlTextPixels);
  }

  // The controls start 38 pixels in from the left of the column the timer sets.
  auto* controlBox = new QWidget;
  controlBox->setLayout(_controls);
  _controls->setContentsMargins(kControlsMargin, 0, 0, 0);
  _controls->setSpacing(0);
  _controls->addWidget(_pause, 0, Qt::AlignLeft);
  _controls->addSpacing(kStopGap);
  _controls->addWidget(_stop, 0, Qt::AlignLeft);

  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("presentingColumn"));
  auto* columnLayout = _column = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  columnLayout->addWidget(_title);
  columnLayout->addWidget(_timer, 0, Qt::AlignHCenter);
  columnLayout->addSpacing(24);
  columnLayout->addWidget(controlBox);
  columnLayout->addStretch();

  // Two fifths of the height stay empty above the title; the column takes the rest.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addStretch(2);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(column);
  row->addStretch();
  page->addLayout(row, 3);

  setTabOrder(_pause, _stop);
  connect(_pause, &QAbstractButton::clicked, this, &PresentingScreen::togglePause);
  connect(_stop, &QAbstractButton::clicked, this, &PresentingScreen::stop);

  // Keys for a presenter who looks at the slides: Space pauses and resumes wherever the
  // focus is on this screen, except on a switch of its own (Touchback), which Space
  // flips as everywhere; Ctrl+Shift+S stops.
  auto* pauseKey = new QShortcut(QKeySequence(Qt::Key_Space), this);
  pauseKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(pauseKey, &QShortcut::activated, this, [this] {
    auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
    if (focused && focused->isCheckable() && focused != _pause && focused != _stop) return focused->click();
    _pause->click();
  });
  auto* stopKey = new QShortcut(stopKeys(), this);
  stopKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(stopKey, &QShortcut::activated, _stop, &QAbstractButton::click);
  connect(&context, &UiContext::localeApplied, this, &PresentingScreen::retranslate);
  retranslate();
}

void PresentingScreen::addBelowTimer(QWidget* line) {
  // Title, timer, then this line, before the gap above the controls.
  _column->insertSpacing(2, 8);
  _column->insertWidget(3, line);
}

void PresentingScreen::addControl(QWidget* control) {
  _controls->addSpacing(kStopGap);
  _controls->addWidget(control, 0, Qt::AlignLeft);
}

// The flag flips first because the button and runningChanged both need the new value: the first
// click makes it false, the button offers Resume, and runningChanged(false) follows. That call
// stays last, since it may lead to this screen being replaced.
void PresentingScreen::togglePause() {
  _running = !_running;
  showRunning();
  runningChanged(_running);
}

QKeySequence PresentingScreen::pauseKeys() { return QKeySequence(Qt::Key_Space); }

QKeySequence PresentingScreen::stopKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S); }

namespace {
// "Pause (Space)": the key's name as the toolkit's translations give it.
QString withKeys(const QString& action, const QKeySequence& keys) {
  return QStringLiteral("%1 (%2)").arg(action, keys.toString(QKeySequence::NativeText));
}
}  // namespace

void PresentingScreen::showRunning() {
  const l10n::S& s = l10n::S::current();
  _pause->setGlyph(_running ? icons::pausePresentation : icons::playArrow);
  _pause->setText(_running ? s.present_state_pause() : s.present_state_resume());
  _pause->setToolTip(withKeys(_pause->text(), pauseKeys()));
  _pause->updateGeometry();
}

void PresentingScreen::retranslate() {
  const l10n::S& s = l10n::S::current();
  _title->setText(s.present_time());
  _stop->setText(s.present_state_stop());
  _stop->setToolTip(withKeys(_stop->text(), stopKeys()));
  _stop->updateGeometry();
  _timer->retranslate();
  showRunning();
}

PresentStartScreen::PresentStartScreen(UiContext& context, QWidget* parent) : PresentingScreen(context, parent) {
  core::ChannelProvider& channel = context.channel;
  // The sharing connector's figures, read as often as it takes them.
  _health = new ConnectionHealthLabel;
  addBelowTimer(_health);
  auto* healthTimer = new QTimer(this);
  healthTimer->setInterval(1000);
  const auto refresh = [this, &channel] {
    const lumora::present::WebRTCConnector* connector = channel.webRTCConnector();
    if (!connector)
      _health->showStats(std::nullopt);
    else if (connector->sendStats())  // none before the first figures: the line waits for them
      _health->showStats(connector->sendStats());
    else if (_health->level())  // a language change: the same figures in the new words
      _health->showStats(_health->lastStats());
  };
  connect(healthTimer, &QTimer::timeout, this, refresh);
  connect(&context, &UiContext::localeApplied, this, refresh);
  healthTimer->start();
  refresh();
  // Offered only for the whole screen "0", decided once when the screen is made.
  if (channel.showTouchBack()) {
    const lumora::present::WebRTCConnector* connector = channel.webRTCConnector();
    _touchBack = new TouchBackButton(context, connector && connector->touchBackEnabled,
                                     [&channel](bool enabled) { channel.setTouchBack(enabled); });
    addControl(_touchBack);
    setTabOrder(stopButton(), _touchBack->switchButton());
    // On Wayland the desktop answers later, or takes touch control back.
    connect(&channel, &core::ChannelProvider::changed, _touchBack, [this, &channel] {
      const lumora::present::WebRTCConnector* current = channel.webRTCConnector();
      if (current && current->sharesThroughThePortal() && current->desktopTouch() == nullptr && !current->touchBackEnabled)
        _touchBack->setValue(false);
      else if (current && current->touchBackEnabled)
        _touchBack->setValue(true);
    });
  }
}

void PresentStartScreen::runningChanged(bool running) {
  if (running)
    _context.channel.presentResume();
  else
    _context.channel.presentPause();
}

PresentPresentStart::PresentPresentStart(UiContext& context, QWidget* parent) : PresentStartScreen(context, parent) {
  setObjectName(QStringLiteral("PresentPresentStart"));
}

void PresentPresentStart::stop() {
  // The page may replace this screen during either call: only locals from here on.
  core::ChannelProvider& channel = _context.channel;
  // Presenting stops before the session ends; the result of presentEnd is not waited for.
  channel.presentStop();
  auto ending = channel.presentEnd();
}

ModeratorPresentStart::ModeratorPresentStart(UiContext& context, QWidget* parent)
    : PresentStartScreen(context, parent) {
  setObjectName(QStringLiteral("ModeratorPresentStart"));
}

// Leaves out presentEnd, so the session is kept; the waiting page's own button makes that call.
void ModeratorPresentStart::stop() {
  core::ChannelProvider& channel = _context.channel;
  channel.presentStop();
  channel.presentModeratorWaitPage();
}

PresentPresentStartDemo::PresentPresentStartDemo(UiContext& context, QWidget* parent)
    : PresentingScreen(context, parent) {
  setObjectName(QStringLiteral("PresentPresentStartDemo"));
}

void PresentPresentStartDemo::stop() {
  DemoProvider& demo = _context.demo;
  // Cleared first, so whatever setViewState sets off already finds the demo inactive.
  demo.demoActive = false;
  demo.setViewState(DemoViewState::off);
}

}  // namespace lumora::ui::present
