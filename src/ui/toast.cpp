/*
 * Shows short messages as labels stacked in the middle of a transparent layer that follows its
 * parent's size. Toast::makeToast looks up the newest living host in a static list and hands it
 * the text, or logs it when there is none. The host then makes a label and a timer for each
 * message, and every arrival, expiry or parent resize lays the whole column out again. The layer
 * hides itself once its last entry is gone.
 */
#include "ui/toast.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace lumora::ui {

namespace {

constexpr int kBubbleMaxWidth = 560;
constexpr int kGap = 10;

// Newest last; a destroyed host drops out, the one before it takes over again.
std::vector<QPointer<ToastHost>>& hosts() {
  static std::vector<QPointer<ToastHost>> list;
  return list;
}

}  // namespace

void Toast::makeToast(const QString& text) {
  if (ToastHost* host = ToastHost::current()) {
    host->showToast(text);
    return;
  }
  qInfo().noquote() << "Toast without a window:" << text;
}

ToastHost::ToastHost(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ToastHost"));
  // Toasts inform, they never take a click or the focus from the screen below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  if (parent) {
    // The parent's events are watched because a child widget outside a layout is not resized along
    // with its parent.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // Going to the back of the list makes this host the current one at once.
  hosts().push_back(this);
  QWidget::hide();
}

ToastHost::~ToastHost() {
  auto& list = hosts();
  // The guarded pointer to this host is still set here, since it clears only in the base
  // destructors, so the entry has to be matched by address.
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& p) { return p.isNull() || p == this; }),
             list.end());
}

ToastHost* ToastHost::current() {
  auto& list = hosts();
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.isNull(); }), list.end());
  return list.empty() ? nullptr : list.back().data();
}

void ToastHost::showToast(const QString& text) {
  auto* bubble = new QLabel(text, this);
  bubble->setObjectName(QStringLiteral("toast"));
  bubble->setAlignment(Qt::AlignCenter);
  bubble->setStyleSheet(
      QStringLiteral("QLabel#toast { color: white; background-color: rgba(80, 80, 80, 235);"
                     " border-radius: 18px; padding: 10px 22px; font-size: 11pt; }"));
  bubble->show();

  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, bubble, timer] {
    // The entry is searched by its label, not by a remembered index, because indexes shift as
    // older toasts expire. The host is the connection's context, so nothing fires after it is
    // destroyed.
    auto found =
        std::find_if(_entries.begin(), _entries.end(), [bubble](const Entry& e) { return e.bubble == bubble; });
    if (found != _entries.end()) _entries.erase(found);
    bubble->deleteLater();
    timer->deleteLater();
    place();
  });
  // Each toast runs its own timer, so a later one does not prolong those already shown.
  timer->start(Toast::kDurationMs);
  _entries.push_back({bubble, timer});
  place();
}

std::vector<QLabel*> ToastHost::bubbles() const {
  std::vector<QLabel*> result;
  for (const Entry& e : _entries) result.push_back(e.bubble);
  return result;
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      place();
    } else if (event->type() == QEvent::ChildAdded && isVisible()) {
      // A screen added later must not cover the toasts.
      QTimer::singleShot(0, this, [this] { raise(); });
    }
  }
  // The base filter returns false, so the parent still handles its own events.
  return QWidget::eventFilter(watched, event);
}

void ToastHost::place() {
  if (_entries.empty()) {
    QWidget::hide();
    return;
  }
  int total = 0;
  std::vector<QSize> sizes;
  // Leaves at least 20 pixels on each side: a 500 pixel host allows 460, an 800 pixel host stops
  // at 560.
  const int widest = std::min(kBubbleMaxWidth, width() - 40);
  for (const Entry& e : _entries) {
    // One line when it fits; a wrapped label alone would pick a narrow, tall shape.
    e.bubble->setWordWrap(false);
    const QSize oneLine = e.bubble->sizeHint();
    e.bubble->setWordWrap(oneLine.width() > widest);
    const QSize size = oneLine.width() > widest ? QSize(widest, e.bubble->heightForWidth(widest)) : oneLine;
    sizes.push_back(size);
    total += size.height();
  }
  total += kGap * static_cast<int>(_entries.size() - 1);
  // Centres the column as a whole. With a height of 600 and two 40 pixel bubbles, total is 90, so
  // the first starts at 255 and the second at 305.
  int y = (height() - total) / 2;
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    _entries[i].bubble->setGeometry((width() - sizes[i].width()) / 2, y, sizes[i].width(), sizes[i].height());
    y += sizes[i].height() + kGap;
  }
  QWidget::show();
  raise();
}

}  // namespace lumora::ui
