#include "ui/remote/remote_screen_widget.h"

#include <QKeySequence>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "ui/present/connection_health.h"
#include "ui/remote/remote_screen_tool.h"
#include "ui/ui_context.h"
#include "ui/widgets/icons.h"

#include <algorithm>

namespace lumora::ui {

RemoteScreenWidget::RemoteScreenWidget(UiContext& context, QWidget* parent)
    : QWidget(parent), _context(context), _session(std::make_shared<ClientSession>(context.channel)) {
  setObjectName(QStringLiteral("RemoteScreenWidget"));
  setAttribute(Qt::WA_AcceptTouchEvents);

  _waitText = new QLabel(this);
  _waitText->setObjectName(QStringLiteral("RemoteScreenWait"));
  _waitText->setAlignment(Qt::AlignCenter);
  _waitText->setWordWrap(true);
  _waitText->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = _waitText->font();
  font.setPixelSize(waitTextPixels);
  _waitText->setFont(font);
  _waitText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

  _tool = new RemoteScreenTool(this);
  core::ChannelProvider& channel = context.channel;
  _tool->action = [&channel] { auto removing = channel.removeRemoteScreenClient(); };
  _tool->installEventFilter(this);

  _fullScreenButton = new FocusIconButton(this);
  _fullScreenButton->setObjectName(QStringLiteral("RemoteScreenFullScreen"));
  _fullScreenButton->action = [this] { toggleFullScreen(); };
  _fullScreenButton->installEventFilter(this);

  // Over the picture, so on a box of its own; it takes no input, the picture below does.
  _healthBox = new QWidget(this);
  _healthBox->setObjectName(QStringLiteral("remoteHealthBox"));
  _healthBox->setAttribute(Qt::WA_StyledBackground);
  _healthBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  _healthBox->setStyleSheet(QStringLiteral("#remoteHealthBox { background: rgba(0, 0, 0, 170); border-radius: 10px; }"));
  auto* healthLayout = new QVBoxLayout(_healthBox);
  healthLayout->setContentsMargins(12, 8, 12, 8);
  _healthLabel = new present::ConnectionHealthLabel(_healthBox);
  _healthLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  healthLayout->addWidget(_healthLabel);
  _healthBox->hide();
  _healthClock = new QTimer(this);
  _healthClock->setInterval(1000);
  connect(_healthClock, &QTimer::timeout, this, &RemoteScreenWidget::_refreshHealth);

  auto* fullScreenKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
  fullScreenKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(fullScreenKey, &QShortcut::activated, this, &RemoteScreenWidget::toggleFullScreen);
  auto* leaveKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  leaveKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(leaveKey, &QShortcut::activated, this, [this] {
    if (isWindowFullScreen()) toggleFullScreen();
  });

  _retranslate();
  connect(&context, &UiContext::localeApplied, this, &RemoteScreenWidget::_retranslate);
  connect(&context.channel, &core::ChannelProvider::changed, this, [this] {
    _attach();
    _pictureChanged();
  });
  _attach();
  _pictureChanged();
}

RemoteScreenWidget::~RemoteScreenWidget() {
  // The connect screen that follows is never full screen.
  if (isWindowFullScreen()) toggleFullScreen();
}

bool RemoteScreenWidget::isWindowFullScreen() const {
  const QWidget* top = window();
  return top && top != this && top->isFullScreen();
}

void RemoteScreenWidget::toggleFullScreen() {
  QWidget* top = window();
  if (!top || top == this) return;
  // Only the full-screen bit flips: a maximised window comes back maximised.
  top->setWindowState(top->windowState() ^ Qt::WindowFullScreen);
  _updateFullScreenButton();
}

void RemoteScreenWidget::setSession(std::shared_ptr<RemoteScreenSession> session) {
  _session = std::move(session);
  _reportedRect.reset();
  _attach();
  _pictureChanged();
}

void RemoteScreenWidget::_retranslate() {
  _waitText->setText(l10n::S::current().remote_screen_wait());
  _updateFullScreenButton();
  if (_healthBox->isVisible()) _refreshHealth();
}

void RemoteScreenWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The button's icon follows the window's state, whoever changes it (the window
  // manager's own full-screen key too).
  if (window() != _watchedWindow) {
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = window();
    if (_watchedWindow && _watchedWindow != this) _watchedWindow->installEventFilter(this);
  }
  _updateFullScreenButton();
  _placeCorner();
}

void RemoteScreenWidget::_updateFullScreenButton() {
  const bool full = isWindowFullScreen();
  const l10n::S& s = l10n::S::current();
  _fullScreenButton->setGlyph(full ? icons::fullscreenExit : icons::fullscreen);
  const QString name = full ? s.remote_leave_full_screen() : s.remote_full_screen();
  _fullScreenButton->setAccessibleName(name);
  const QKeySequence keys(full ? Qt::Key_Escape : Qt::Key_F11);
  _fullScreenButton->setToolTip(QStringLiteral("%1 (%2)").arg(name, keys.toString(QKeySequence::NativeText)));
}

void RemoteScreenWidget::_placeCorner() {
  // The full-screen button sits left of the exit tool, wherever the user put that.
  const QRect tool = _tool->geometry();
  _fullScreenButton->move(tool.left() - cornerGap - _fullScreenButton->width(), tool.top());
  _fullScreenButton->raise();
  _tool->raise();
  if (!_healthBox->isVisible()) return;
  // As wide as its longest line (within reason), as tall as its wrapped text.
  const QMargins margins = _healthBox->layout()->contentsMargins();
  const QFontMetrics metrics(_healthLabel->font());
  int longest = 0;
  for (const QString& line : _healthLabel->text().split(u'\n')) longest = std::max(longest, metrics.horizontalAdvance(line));
  const int inner = std::clamp(longest + 2, 160, maxHealthWidth - margins.left() - margins.right());
  _healthBox->setFixedSize(inner + margins.left() + margins.right(),
                           _healthLabel->heightForWidth(inner) + margins.top() + margins.bottom());
  // Under the corner, right-aligned with the tool; above it where there is no room below.
  const QRect corner = tool.united(_fullScreenButton->geometry());
  int y = corner.bottom() + 1 + cornerGap;
  if (y + _healthBox->height() > height()) y = corner.top() - cornerGap - _healthBox->height();
  const int x = std::clamp(corner.right() + 1 - _healthBox->width(), 0, std::max(0, width() - _healthBox->width()));
  _healthBox->move(x, std::max(0, y));
  _healthBox->raise();
}

void RemoteScreenWidget::_showHealth(bool shown) {
  if (shown) {
    _refreshHealth();
    _healthClock->start();
  } else {
    _healthClock->stop();
    _healthBox->hide();
  }
}

void RemoteScreenWidget::_refreshHealth() {
  const auto stats = _session ? _session->receiveStats() : std::nullopt;
  _healthLabel->showReceiveStats(stats);
  // Before the first figures there is nothing to say.
  _healthBox->setVisible(stats.has_value());
  _placeCorner();
}

bool RemoteScreenWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _watchedWindow && event->type() == QEvent::WindowStateChange) {
    _updateFullScreenButton();
  } else if (watched == _tool || watched == _fullScreenButton) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize: _placeCorner(); break;
      case QEvent::Enter: _showHealth(true); break;
      case QEvent::Leave:
        // From one of the corner's buttons to the other the line stays.
        if (!_tool->underMouse() && !_fullScreenButton->underMouse()) _showHealth(false);
        break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RemoteScreenWidget::_attach() {
  if (!_session) return;
  // The session may outlive this view: its callbacks hold the view weakly.
  QPointer<RemoteScreenWidget> self(this);
  _session->attach(
      [self] {
        if (self) self->_pictureChanged();
      },
      [self]() -> std::optional<QRectF> {
        if (!self) return std::nullopt;
        const auto rect = self->pictureRect();
        if (!rect) return std::nullopt;
        return rect->translated(self->mapTo(self->window(), QPointF(0, 0)));
      });
}

QRectF RemoteScreenWidget::containRect(QSizeF picture, QSizeF area) {
  if (picture.isEmpty() || area.isEmpty()) return QRectF();
  const QSizeF fitted = picture.scaled(area, Qt::KeepAspectRatio);
  return QRectF(QPointF((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

std::optional<QRectF> RemoteScreenWidget::pictureRect() const {
  if (!_session) return std::nullopt;
  const webrtc::VideoFrame picture = _session->picture();
  if (picture.isNull()) return std::nullopt;
  const QRectF rect = containRect(picture.size(), size());
  if (rect.isEmpty()) return std::nullopt;
  return rect;
}

void RemoteScreenWidget::_pictureChanged() {
  const bool showing = pictureRect().has_value();
  _waitText->setVisible(!showing);
  // A shown picture covers the whole view (black around it): what lies below need not
  // be painted again for every new picture.
  setAttribute(Qt::WA_OpaquePaintEvent, showing);
  if (!showing) _painter.clear();
  _checkGeometry();
  update();
}

void RemoteScreenWidget::_checkGeometry() {
  // The client reads the picture's place again at its next touch after this report:
  // the first picture, a new resolution or aspect, or a new window size.
  const auto rect = pictureRect();
  if (!rect || rect == _reportedRect) return;
  _reportedRect = rect;
  if (_session) _session->videoSizeChanged();
}

void RemoteScreenWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _waitText->setGeometry(rect().adjusted(24, 0, -24, 0));
  _checkGeometry();
}

void RemoteScreenWidget::paintEvent(QPaintEvent*) {
  if (!_session) return;
  const webrtc::VideoFrame picture = _session->picture();
  const QRectF target = containRect(picture.size(), size());
  if (picture.isNull() || target.isEmpty()) return;
  QPainter painter(this);
  _painter.paint(painter, rect(), target, picture);
}

remote::PointerEvent RemoteScreenWidget::_pointer(QPointF local, int id) const {
  return remote::PointerEvent{mapTo(window(), local), id};
}

void RemoteScreenWidget::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Touches arrive as touch events; mouse events made from them would be doubles.
  if (event->source() != Qt::MouseEventNotSynthesized || _mouseDown) return;
  // Nothing to place a press on while the waiting text shows.
  if (!_session || !pictureRect()) return;
  _mouseDown = true;
  _session->touchStart(_pointer(event->position(), mousePointerId));
}

void RemoteScreenWidget::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!_mouseDown || event->source() != Qt::MouseEventNotSynthesized || event->buttons() == Qt::NoButton) return;
  if (_session) _session->touchMove(_pointer(event->position(), mousePointerId));
}

void RemoteScreenWidget::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!_mouseDown || event->source() != Qt::MouseEventNotSynthesized || event->buttons() != Qt::NoButton) return;
  _mouseDown = false;
  // A contact that started on a picture ends, even if the picture has gone meanwhile.
  if (_session) _session->touchEnd(_pointer(event->position(), mousePointerId));
}

void RemoteScreenWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  // The first click of the two went to the display as a tap; the second is this view's.
  if (event->source() != Qt::MouseEventNotSynthesized || event->button() != Qt::LeftButton || _mouseDown) return;
  if (!_session || !pictureRect()) return;
  toggleFullScreen();
}

bool RemoteScreenWidget::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* touch = static_cast<QTouchEvent*>(event);
      for (const QEventPoint& point : touch->points()) {
        if (!_session) break;
        const auto pointer = _pointer(point.position(), point.id());
        switch (point.state()) {
          case QEventPoint::Pressed:
            // Only contacts that begin on a picture are sent, and then to their end.
            if (!pictureRect()) break;
            _contacts.insert(point.id());
            _session->touchStart(pointer);
            break;
          case QEventPoint::Updated:
            if (_contacts.contains(point.id())) _session->touchMove(pointer);
            break;
          case QEventPoint::Released:
            if (_contacts.erase(point.id()) > 0) _session->touchEnd(pointer);
            break;
          default: break;  // a contact that did not move
        }
      }
      if (event->type() == QEvent::TouchEnd) _contacts.clear();
      event->accept();
      return true;
    }
    case QEvent::TouchCancel:
      // A cancelled contact sends nothing.
      _contacts.clear();
      event->accept();
      return true;
    default: return QWidget::event(event);
  }
}

}  // namespace lumora::ui
