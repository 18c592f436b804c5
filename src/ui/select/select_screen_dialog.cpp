#include "ui/select/select_screen_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "l10n/catalogue.h"
#include "ui/select/desktop_sources.h"
#include "ui/select/thumbnail_widget.h"
#include "ui/ui_context.h"
#include "ui/select/connection_timer.h"
#include "ui/widgets/icons.h"
#include "webrtc/portal/screencast_portal.h"

namespace lumora::ui {
namespace {

using webrtc::CaptureSource;
using webrtc::CaptureSourceKind;

// Indexed by tab, like kKinds, _grids and _tiles: 0 is the screens tab with two columns, 1 the
// windows tab with three. The order must stay the same in all of them.
constexpr int kColumns[2] = {2, 3};
constexpr CaptureSourceKind kKinds[2] = {CaptureSourceKind::Screen, CaptureSourceKind::Window};
// Black at alpha 0x8A, 138 of 255, so the page stays visible at a little under half strength.
const QColor kBarrier(0, 0, 0, 0x8A);

std::string desktopSourceName(CaptureSourceKind kind) {
  const auto& s = l10n::S::current();
  return (kind == CaptureSourceKind::Screen ? s.present_select_screen_entire() : s.present_select_screen_window())
      .toStdString();
}

// Outlives the dialog: a dialog opened later marks the same source again if its id is listed.
// Closing does not clear it; resetProcessState() does.
std::optional<CaptureSource>& selected() {
  static std::optional<CaptureSource> source;
  return source;
}

// The QPointer turns null when the dialog is destroyed, so current() does not return a dangling
// pointer.
QPointer<SelectScreenDialog>& currentDialog() {
  static QPointer<SelectScreenDialog> dialog;
  return dialog;
}

// The one refresh timer of the process; kept to the end of the process.
QTimer*& refreshTimer() {
  static QTimer* timer = nullptr;
  return timer;
}

// The selectors use the object names set in _buildPanel(); a name changed in one place only loses
// its styling without an error.
const char* kPanelStyle = R"(
#SelectScreenPanel { background: #303030; border-radius: 4px; }
#SelectScreenPanel QLabel { color: white; }
#SelectScreenDescription { font-size: 16px; }
#SelectScreenClose { color: white; background: transparent; border: none; border-radius: 4px; }
#SelectScreenClose:hover, #SelectScreenClose:focus { background: rgba(255, 255, 255, 30); }
QTabBar#SelectScreenTabs::tab { color: white; background: transparent; border: none; height: 24px;
  padding: 0 12px; font-size: 14px; border-bottom: 2px solid transparent; }
QTabBar#SelectScreenTabs::tab:selected { color: #03A9F4; border-bottom: 2px solid #03A9F4; }
QTabBar#SelectScreenTabs::tab:focus { background: rgba(255, 255, 255, 20); }
#SelectScreenPanel QScrollArea, #SelectScreenPanel QScrollArea > QWidget > QWidget { background: transparent; }
#SelectScreenPanel QScrollBar:vertical { background: transparent; width: 8px; }
#SelectScreenPanel QScrollBar::handle:vertical { background: #6a6a6a; border-radius: 4px; min-height: 24px; }
#SelectScreenPanel QScrollBar::add-line, #SelectScreenPanel QScrollBar::sub-line { height: 0; }
#ShareAudioCheckBox { color: white; font-size: 14px; spacing: 8px; }
#SelectScreenPanel QPushButton { font-size: 14px; min-height: 32px; padding: 0 18px; border-radius: 4px; }
#SelectScreenCancel { color: #2979FF; background: transparent; border: 1px solid #2979FF; }
#SelectScreenCancel:hover, #SelectScreenCancel:focus { background: rgba(41, 121, 255, 40); }
#SelectScreenShare { color: white; background: #2979FF; border: 1px solid #2979FF; }
#SelectScreenShare:hover, #SelectScreenShare:focus { background: #5393FF; border-color: white; }
)";

}  // namespace

SelectScreenDialog::SelectScreenDialog(QWidget* window, UiContext* context) : QDialog(window) {
  // Laid into the window rather than as a window of its own: it dims the page and
  // closes on a click beside the panel, like the rest of the app's overlays.
  setWindowFlags(Qt::Widget);
  // Modal as far as the app is concerned: it is one of the pages stacked above the
  // home page, which the end of a session closes. Laid into the window, it blocks the
  // page below by covering it.
  setModal(true);
  setObjectName(QStringLiteral("SelectScreenDialog"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  if (window) {
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  _buildPanel();
  _retranslate();
  if (context) connect(context, &UiContext::localeApplied, this, &SelectScreenDialog::_retranslate);
  _subscribe();
  _asksTheDesktop = DesktopSources::instance().asksTheDesktop();
  QTimer::singleShot(initialLoadDelay, this, [this] { _loadSources(CaptureSourceKind::Screen); });
}

SelectScreenDialog::~SelectScreenDialog() { endSubscriptions(); }

const std::optional<CaptureSource>& SelectScreenDialog::selectedSource() { return selected(); }
SelectScreenDialog* SelectScreenDialog::current() { return currentDialog(); }
void SelectScreenDialog::setCurrent(SelectScreenDialog* dialog) { currentDialog() = dialog; }

// Stops the timer but keeps the object; the next load deletes it and makes a new one. Harmless
// when no timer was made yet.
void SelectScreenDialog::stopRefreshTimer() {
  if (refreshTimer()) refreshTimer()->stop();
}

bool SelectScreenDialog::refreshTimerActive() { return refreshTimer() && refreshTimer()->isActive(); }

void SelectScreenDialog::resetProcessState() {
  selected().reset();
  currentDialog() = nullptr;
  stopRefreshTimer();
}

QWidget* SelectScreenDialog::panel() const { return _panel; }

int SelectScreenDialog::currentTab() const { return _tabs->currentIndex(); }

void SelectScreenDialog::_buildPanel() {
  _panel = new QFrame(this);
  _panel->setObjectName(QStringLiteral("SelectScreenPanel"));
  _panel->setFixedSize(panelWidth, panelHeight);
  _panel->setStyleSheet(QString::fromLatin1(kPanelStyle));
  auto* outer = new QVBoxLayout(_panel);
  outer->setContentsMargins(24, 16, 16, 16);
  outer->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  _description = new QLabel(_panel);
  _description->setObjectName(QStringLiteral("SelectScreenDescription"));
  _description->setWordWrap(true);
  header->addWidget(_description, 1, Qt::AlignTop);
  _closeButton = new QToolButton(_panel);
  _closeButton->setObjectName(QStringLiteral("SelectScreenClose"));
  _closeButton->setFont(icons::font(24));
  _closeButton->setText(icons::glyph(icons::close));
  _closeButton->setFixedSize(32, 32);
  _closeButton->setFocusPolicy(Qt::StrongFocus);
  _closeButton->setCursor(Qt::PointingHandCursor);
  connect(_closeButton, &QToolButton::clicked, this, &SelectScreenDialog::cancel);
  header->addWidget(_closeButton, 0, Qt::AlignTop);
  outer->addLayout(header);

  _tabs = new QTabBar(_panel);
  _tabs->setObjectName(QStringLiteral("SelectScreenTabs"));
  _tabs->setExpanding(true);
  _tabs->setDrawBase(false);
  _tabs->setDocumentMode(true);
  // The 2 extra pixels match the bottom border that the style sheet gives each tab.
  _tabs->setFixedHeight(tabBarHeight + 2);
  _tabs->addTab(QString());
  _tabs->addTab(QString());
  _tabs->setFocusPolicy(Qt::StrongFocus);
  // A click on a tab, also on the current one, loads that tab's sources; so does
  // choosing a tab with the keyboard.
  connect(_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
    // The signal comes before the tab bar switches, so a click on another tab fails this test and
    // is loaded by currentChanged alone, not twice. A click beside the tabs gives index -1.
    if (index >= 0 && index == _tabs->currentIndex()) _scheduleLoad(index);
  });
  // Connected after both addTab() calls: adding the first tab already changes the current index,
  // and _refresh() would then run before the grids and the audio row exist. Later, it switches the
  // page at once while the sources load after a delay.
  connect(_tabs, &QTabBar::currentChanged, this, [this](int index) {
    _refresh();
    _scheduleLoad(index);
  });
  outer->addWidget(_tabs);

  _pages = new QStackedWidget(_panel);
  for (int tab = 0; tab < 2; ++tab) {
    auto* scroll = new QScrollArea(_pages);
    scroll->setObjectName(tab == 0 ? QStringLiteral("ScreenGrid") : QStringLiteral("WindowGrid"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area itself out of the Tab order that focusNextPrevChild() collects.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    _grids[tab] = new QGridLayout(content);
    _grids[tab]->setContentsMargins(0, 4, 8, 4);
    _grids[tab]->setHorizontalSpacing(16);
    _grids[tab]->setVerticalSpacing(16);
    _grids[tab]->setAlignment(Qt::AlignTop);
    // Equal stretch holds the column widths even when a row is not full: a single screen takes
    // about half the width, not all of it.
    for (int c = 0; c < kColumns[tab]; ++c) _grids[tab]->setColumnStretch(c, 1);
    scroll->setWidget(content);
    _pages->addWidget(scroll);
  }
  outer->addWidget(_pages, 1);

  _audioRow = new QWidget(_panel);
  auto* audioLayout = new QHBoxLayout(_audioRow);
  audioLayout->setContentsMargins(0, 0, 0, 0);
  _audioCheckBox = new QCheckBox(_audioRow);
  _audioCheckBox->setObjectName(QStringLiteral("ShareAudioCheckBox"));
  connect(_audioCheckBox, &QCheckBox::toggled, this, [this](bool on) { _shareAudio = on; });
  audioLayout->addWidget(_audioCheckBox);
  audioLayout->addStretch(1);
  outer->addWidget(_audioRow);

  auto* footer = new QHBoxLayout();
  footer->setSpacing(12);
  footer->addStretch(1);
  _cancelButton = new QPushButton(_panel);
  _cancelButton->setObjectName(QStringLiteral("SelectScreenCancel"));
  // With this off on both buttons the dialog has no default button, so Enter pressed elsewhere in
  // the panel triggers neither of them.
  _cancelButton->setAutoDefault(false);
  _cancelButton->setCursor(Qt::PointingHandCursor);
  connect(_cancelButton, &QPushButton::clicked, this, &SelectScreenDialog::cancel);
  footer->addWidget(_cancelButton);
  _shareButton = new QPushButton(_panel);
  _shareButton->setObjectName(QStringLiteral("SelectScreenShare"));
  _shareButton->setAutoDefault(false);
  _shareButton->setCursor(Qt::PointingHandCursor);
  // Reads the choice at the moment of the click. With nothing picked the dialog still finishes as
  // Accepted, but with an empty source, which PresentSelectScreen::handleResult() treats as giving
  // up.
  connect(_shareButton, &QPushButton::clicked, this, [this] { _ok(selected(), _shareAudio); });
  footer->addWidget(_shareButton);
  outer->addLayout(footer);

  // Must come last: it uses the tabs, pages, grids and audio row built above.
  _refresh();
}

void SelectScreenDialog::_retranslate() {
  const auto& s = l10n::S::current();
  _description->setText(s.present_select_screen_description());
  _tabs->setTabText(0, s.present_select_screen_entire());
  _tabs->setTabText(1, s.present_select_screen_window());
  _audioCheckBox->setText(s.present_select_screen_share_audio());
  _cancelButton->setText(s.present_select_screen_cancel());
  _shareButton->setText(s.present_select_screen_share());
  _closeButton->setAccessibleName(s.present_select_screen_cancel());
  if (_asksTheDesktop) {
    for (auto& source : _sources) source.name = desktopSourceName(source.kind);
    _refresh();
  }
}

// The connections are stored so that endSubscriptions() can cut them when the dialog closes, which
// is earlier than its destruction.
void SelectScreenDialog::_subscribe() {
  auto& facility = DesktopSources::instance();
  _subscriptions.push_back(connect(&facility, &DesktopSources::sourceAdded, this, [this](const CaptureSource& s) {
    _putSource(s);
    _refresh();
  }));
  _subscriptions.push_back(connect(&facility, &DesktopSources::sourceRemoved, this, [this](const CaptureSource& s) {
    // Only the list entry goes here; _refresh() then finds the tile without a source and removes
    // it.
    std::erase_if(_sources, [&](const CaptureSource& known) { return known.id == s.id; });
    _refresh();
  }));
  _subscriptions.push_back(connect(&facility, &DesktopSources::thumbnailChanged, this, [this](const CaptureSource& s) {
    // The tile shows the new picture by itself; the list keeps it for later refreshes.
    for (auto& known : _sources)
      if (known.id == s.id) known.thumbnail = s.thumbnail;
    _refresh();
  }));
  // The tile redraws a new name by itself; the list keeps it so that a later refresh
  // does not bring the old name back.
  _subscriptions.push_back(connect(&facility, &DesktopSources::nameChanged, this, [this](const CaptureSource& s) {
    for (auto& known : _sources)
      if (known.id == s.id) known.name = s.name;
  }));
}

// Can be called repeatedly, as closing, handleResult() and the destructor may each do: the second
// call finds an empty list.
void SelectScreenDialog::endSubscriptions() {
  for (const auto& connection : _subscriptions) disconnect(connection);
  _subscriptions.clear();
}

void SelectScreenDialog::_putSource(const CaptureSource& given) {
  CaptureSource source = given;
  // The desktop names nothing: the tile says what it shows, in the app's language.
  if (_asksTheDesktop) source.name = desktopSourceName(source.kind);
  auto known =
      std::find_if(_sources.begin(), _sources.end(), [&](const CaptureSource& s) { return s.id == source.id; });
  if (known != _sources.end())
    *known = source;
  else
    _sources.push_back(source);
}

// Pending loads are not cancelled. Switching quickly from tab 0 to 1 and back runs three loads,
// and the last one decides which kind is listed.
void SelectScreenDialog::_scheduleLoad(int tab) {
  const CaptureSourceKind kind = tab == 0 ? CaptureSourceKind::Screen : CaptureSourceKind::Window;
  QTimer::singleShot(tabLoadDelay, this, [this, kind] { _loadSources(kind); });
}

void SelectScreenDialog::_loadSources(CaptureSourceKind kind) {
  if (_finished) return;
  if (_asksTheDesktop) return _loadFromDesktop(kind);
  std::vector<CaptureSource> listed;
  try {
    listed = DesktopSources::instance().getSources(kind);
  } catch (const std::exception& error) {
    qWarning().noquote() << "Listing capture sources failed:" << error.what();
    return;
  }
  _startRefreshTimer(kind, refreshInterval);

  _sources.clear();
  for (const auto& source : listed) _putSource(source);
  _refresh();
}

void SelectScreenDialog::_startRefreshTimer(CaptureSourceKind kind, std::chrono::milliseconds interval) {
  // One refresh timer in the whole process: this load's replaces any other.
  delete std::exchange(refreshTimer(), nullptr);
  auto* timer = new QTimer();
  timer->setInterval(interval);
  QObject::connect(timer, &QTimer::timeout, [kind] {
    try {
      DesktopSources::instance().updateSources(kind);
    } catch (const std::exception& error) {
      qWarning().noquote() << "Updating capture sources failed:" << error.what();
    }
  });
  refreshTimer() = timer;
  timer->start();
}

void SelectScreenDialog::_loadFromDesktop(CaptureSourceKind kind) {
  if (!_askingId.empty()) return;  // its dialog is open: one question at a time
  // Chosen already in this dialog: shown again rather than asked again.
  const bool chosen = std::any_of(_sources.begin(), _sources.end(), [&](const CaptureSource& s) { return s.kind == kind; });
  if (chosen) {
    _startRefreshTimer(kind, desktopRefreshInterval);
    _refresh();
    return;
  }
  // The time to choose stands still while the desktop's dialog is open: the user is
  // choosing there.
  ConnectionTimer::instance().pause();
  QPointer<SelectScreenDialog> self(this);
  _askingId = DesktopSources::instance().choose(kind, [self, kind](webrtc::Result<CaptureSource> result) {
    if (!self || self->_finished) {
      // Answered after the dialog closed: nobody will share it.
      if (result.ok()) DesktopSources::instance().release(result.value->id);
      return;
    }
    self->_onChosenByTheDesktop(kind, result);
  });
}

void SelectScreenDialog::_onChosenByTheDesktop(CaptureSourceKind kind, const webrtc::Result<CaptureSource>& result) {
  _askingId.clear();
  ConnectionTimer::instance().resume();
  if (!result.ok()) {
    // Closing the desktop's dialog is cancelling the choice.
    if (result.error != webrtc::ScreenCastPortal::cancelledText) {
      qWarning().noquote() << "The desktop gave no source to share:" << QString::fromStdString(result.error);
      const auto& s = l10n::S::current();
      _failure = webrtc::ScreenCastPortal::available() ? s.present_select_screen_portal_failed()
                                                       : s.present_select_screen_no_portal();
    }
    cancel();
    return;
  }
  _putSource(*result.value);
  CaptureSource source = *result.value;
  source.name = desktopSourceName(kind);
  selected() = source;  // the one source of its kind: Share shares it
  const int tab = kind == CaptureSourceKind::Screen ? 0 : 1;
  if (currentTab() != tab) _tabs->setCurrentIndex(tab);
  _startRefreshTimer(kind, desktopRefreshInterval);
  _refresh();
}

void SelectScreenDialog::_releaseDesktopSources(const std::string& kept) {
  if (!_asksTheDesktop) return;
  auto& facility = DesktopSources::instance();
  if (!_askingId.empty()) facility.release(std::exchange(_askingId, {}));
  for (const auto& source : _sources)
    if (source.id != kept) facility.release(source.id);
}

// Both grids are rebuilt, since a load changes the contents of both. The audio row is hidden on
// the windows tab but keeps its check mark; handleResult() ignores it for a window.
void SelectScreenDialog::_refresh() {
  _refreshGrid(0);
  _refreshGrid(1);
  _pages->setCurrentIndex(std::max(0, currentTab()));
  _audioRow->setVisible(currentTab() == 0);
}

// Matches the tiles to _sources by id and reuses those that remain. The shown pointers point into
// _sources, so that list must not change while this runs.
void SelectScreenDialog::_refreshGrid(int tab) {
  QGridLayout* grid = _grids[tab];
  auto& tiles = _tiles[tab];
  std::vector<const CaptureSource*> shown;
  for (const auto& source : _sources)
    if (source.kind == kKinds[tab]) shown.push_back(&source);

  for (auto it = tiles.begin(); it != tiles.end();) {
    const bool stays =
        std::any_of(shown.begin(), shown.end(), [&](const CaptureSource* s) { return s->id == it->first; });
    // Remaining tiles are taken out of the layout too, because a removed neighbour can shift them
    // to another cell; the loop below adds them again.
    grid->removeWidget(it->second);
    if (stays) {
      ++it;
    } else {
      it->second->hide();
      // Deletion waits for the event loop, because this refresh may have been started by a tile's
      // own picked signal. Hiding it first removes it from view at once.
      it->second->deleteLater();
      it = tiles.erase(it);
    }
  }
  QWidget* content = grid->parentWidget();
  const int columns = kColumns[tab];
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const CaptureSource& source = *shown[i];
    // The lookup inserts a null pointer for an unknown id, which the reference then lets the next
    // branch fill.
    ThumbnailWidget*& tile = tiles[source.id];
    if (!tile) {
      tile = new ThumbnailWidget(source, content);
      connect(tile, &ThumbnailWidget::picked, this, &SelectScreenDialog::_pick);
    } else {
      tile->setSource(source);
    }
    tile->setSelectedTile(selected() && selected()->id == source.id);
    // Fills row by row: with three columns, index 4 lands in row 1, column 1.
    grid->addWidget(tile, int(i) / columns, int(i) % columns);
    tile->show();
  }
}

// Refreshing all tiles marks the new choice and clears the mark on the old one.
void SelectScreenDialog::_pick(const CaptureSource& source) {
  selected() = source;
  _refresh();
}

// Rejected makes PresentSelectScreen give presenting up, whereas Dismissed makes it only stop the
// connection timer.
void SelectScreenDialog::cancel() { _closeWithout(Rejected); }

void SelectScreenDialog::dismiss() { _closeWithout(Dismissed); }

void SelectScreenDialog::_closeWithout(int result) {
  _releaseDesktopSources({});
  stopRefreshTimer();
  endSubscriptions();
  _selection.reset();
  done(result);
}

void SelectScreenDialog::_ok(std::optional<CaptureSource> source, bool shareAudio) {
  _releaseDesktopSources(source ? source->id : std::string());
  stopRefreshTimer();
  endSubscriptions();
  _selection = CustomDesktopCapturerSource{std::move(source), shareAudio};
  done(Accepted);
}

void SelectScreenDialog::done(int result) {
  if (_finished) return;
  // Escape or a click beside the panel come here directly.
  if (result != Accepted) _releaseDesktopSources({});
  _finished = true;
  // Escape, a click beside the panel and the window closing its stacked pages end
  // up here without a choice.
  if (result != Accepted) _selection.reset();
  QDialog::done(result);
}

void SelectScreenDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBarrier);
}

void SelectScreenDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The panel has a fixed size and no layout around it, so it is centred by hand: in a dialog 200
  // pixels wider than the panel it starts at x = 100.
  _panel->move((width() - _panel->width()) / 2, (height() - _panel->height()) / 2);
}

void SelectScreenDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();  // above the page and its overlays
  // Keyboard input belongs to the dialog while it is open.
  if (!isAncestorOf(QApplication::focusWidget())) _shareButton->setFocus(Qt::OtherFocusReason);
}

// Accepting the press in both branches keeps it from travelling up to the window. A press outside
// the panel closes with Rejected, the same result as Cancel.
void SelectScreenDialog::mousePressEvent(QMouseEvent* event) {
  if (!_panel->geometry().contains(event->position().toPoint())) {
    event->accept();
    reject();
    return;
  }
  event->accept();  // a press on the panel's background stays in the dialog
}

bool SelectScreenDialog::eventFilter(QObject* watched, QEvent* event) {
  // The window's rect() starts at 0,0, which is what a child's geometry needs. The event is only
  // observed, so the window still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QDialog::eventFilter(watched, event);
}

bool SelectScreenDialog::focusNextPrevChild(bool next) {
  // Tab stays inside the panel while the dialog is open.
  QList<QWidget*> chain;
  // The focus chain is a ring through the whole window, page widgets included, so only focusable
  // descendants are kept and the walk ends on coming back to the dialog.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && isAncestorOf(w)) chain.push_back(w);
  // Reports that focus did not move when nothing in the dialog can take it.
  if (chain.isEmpty()) return false;
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  qsizetype target = 0;
  // Focus outside the chain enters at the first widget going forward and at the last going back.
  // Otherwise it wraps: with 4 widgets, going back from index 0 gives (0 + 3) % 4 = 3.
  if (at < 0)
    target = next ? 0 : chain.size() - 1;
  else
    target = (at + (next ? 1 : chain.size() - 1)) % chain.size();
  chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace lumora::ui
