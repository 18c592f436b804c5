#include "ui/home.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>

#include "core/channel_provider.h"
#include "ui/demo_provider.h"
#include "ui/main_window.h"
#include "ui/screens.h"
#include "ui/ui_context.h"
#include "ui/widgets/svg_image.h"

namespace lumora::ui {

namespace {

constexpr int kMargin = 30;

// Stops presenting and ends the session; the window closes after it. A free
// function, so the coroutine frame holds nothing of a handler that may be
// replaced while it runs.
QCoro::Task<> endSessionBeforeClose(core::ChannelProvider& channel) {
  channel.presentStop();
  auto ending = channel.presentEnd(false);
  co_await ending;
}

// States whose screen starts over on every notification: the connect screen
// forgets what was typed (a connect error shows on empty fields), and the
// presenting screens restart their pause display and elapsed time.
bool freshOnEveryNotification(core::ViewState state) {
  return state == core::ViewState::idle || state == core::ViewState::presentStart ||
         state == core::ViewState::moderatorStart;
}

}  // namespace

TitleBar::TitleBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TitleBar"));
  auto* logo = new SvgImage(QStringLiteral(":/assets/images/ic_launcher.svg"), this);
  logo->setObjectName(QStringLiteral("TitleBarLogo"));
  logo->setFixedImageHeight(46);
  auto* name = new QLabel(QStringLiteral("Lumora"), this);
  name->setObjectName(QStringLiteral("TitleBarName"));
  // Only weight and size: the family keeps following the app's font, which a
  // language change may switch.
  QFont font;
  font.setBold(true);
  font.setPointSize(28);
  name->setFont(font);
  // The colour through the palette: a style sheet would pin the font the label had when
  // it was polished, before the app's font list was in force.
  QPalette palette = name->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  name->setPalette(palette);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  layout->addWidget(logo, 0, Qt::AlignVCenter);
  layout->addWidget(name, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  setFixedWidth(300);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

BottomBar::BottomBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("BottomBar"));
  auto* logo = new SvgImage(QStringLiteral(":/assets/images/ic_logo_build_by.svg"), this);
  logo->setObjectName(QStringLiteral("BottomBarLogo"));
  logo->setFixedImageWidth(150);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(logo);
  setFixedSize(logo->size());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

Home::Home(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("Home"));
  _titleBar = new TitleBar(this);
  _bottomBar = new BottomBar(this);
  _layout = new QGridLayout(this);
  _layout->setContentsMargins(0, 0, 0, 0);
  connect(&_context.channel, &core::ChannelProvider::changed, this, &Home::chooseScreen);
  connect(&_context.demo, &DemoProvider::changed, this, &Home::chooseScreen);
}

void Home::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Blue-violet light at the upper middle fading to black.
  QRadialGradient gradient(QPointF(width() / 2.0, 0), qMax(width(), height()) * 0.8);
  gradient.setColorAt(0.0, QColor(0x4b, 0x3c, 0xc8));
  gradient.setColorAt(1.0, Qt::black);
  painter.fillRect(rect(), gradient);
}

void Home::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_started) return;
  _started = true;
  chooseScreen();
}

void Home::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBars();
}

void Home::placeBars() {
  _titleBar->adjustSize();
  _titleBar->move(kMargin, kMargin);
  _bottomBar->move(kMargin, height() - kMargin - _bottomBar->height());
}

void Home::chooseScreen() {
  // Notifications before the page is first shown change nothing; the first
  // showing chooses from the state as it is then.
  if (!_started) return;

  if (_context.demo.demoActive) {
    const DemoViewState view = _context.demo.demoView();
    const ScreenKey key{true, static_cast<int>(view)};
    if (_shown == key) return;
    showScreen(makeDemoScreen(view, _context, this), key, view == DemoViewState::remoteScreen);
    return;
  }

  installCloseHandler();
  const core::ViewState state = _context.channel.viewState();
  const ScreenKey key{false, static_cast<int>(state)};
  if (_shown == key && !freshOnEveryNotification(state)) return;
  showScreen(makeScreen(state, _context, this), key, state == core::ViewState::remoteScreen);
}

void Home::showScreen(QWidget* screen, ScreenKey key, bool fillsWindow) {
  if (_screen) {
    // Later, not now: the old screen may be inside its own handler (a click
    // that changed the view state).
    _layout->removeWidget(_screen);
    _screen->hide();
    _screen->deleteLater();
  }
  _screen = screen;
  _shown = key;
  if (!screen) return;
  if (screen->parentWidget() != this) screen->setParent(this);
  if (fillsWindow)
    _layout->addWidget(screen, 0, 0);
  else
    _layout->addWidget(screen, 0, 0, Qt::AlignCenter);
  // A screen that fills the window lies over the bars; the others sit between them.
  screen->raise();
  screen->show();
  // Keyboard users land in the new screen, unless it chose its own first field.
  if (!screen->focusWidget()) screen->setFocus(Qt::OtherFocusReason);
}

void Home::installCloseHandler() {
  auto* mainWindow = qobject_cast<MainWindow*>(window());
  if (!mainWindow) return;
  core::ChannelProvider& channel = _context.channel;
  mainWindow->setCloseHandler([&channel] { return endSessionBeforeClose(channel); });
}

}  // namespace lumora::ui
