#pragma once

// The dialog in which the user picks the screen or window to share: live
// thumbnails under two tabs, the system-audio choice for screens, Cancel and Share.
// It is laid over the whole window (a dimmed barrier with the panel in the middle),
// so a click beside the panel, Escape or closing the window's stacked pages
// dismisses it without a result.

#include <QDialog>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "webrtc/display_capture.h"
#include "webrtc/types.h"

class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace lumora::ui {

class ThumbnailWidget;
class UiContext;

// What the dialog closes with.
struct CustomDesktopCapturerSource {
  std::optional<webrtc::CaptureSource> source;
  bool shareAudio = false;
};

class SelectScreenDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int panelWidth = 640;
  static constexpr int panelHeight = 560;
  static constexpr int tabBarHeight = 24;
  static constexpr std::chrono::milliseconds initialLoadDelay{100};
  static constexpr std::chrono::milliseconds tabLoadDelay{300};
  static constexpr std::chrono::milliseconds refreshInterval{3000};
  // A source the desktop granted shows its live picture.
  static constexpr std::chrono::milliseconds desktopRefreshInterval{1000};

  // window: the main window, which the dialog covers; context: for language changes.
  explicit SelectScreenDialog(QWidget* window, UiContext* context = nullptr);
  ~SelectScreenDialog() override;

  // Process-wide: the last tile clicked in any dialog (never cleared), and the
  // dialog opened last.
  static const std::optional<webrtc::CaptureSource>& selectedSource();
  static SelectScreenDialog* current();
  static void setCurrent(SelectScreenDialog* dialog);
  // The one periodic refresh of the listed sources, shared by all dialogs.
  static void stopRefreshTimer();
  static bool refreshTimerActive();
  // Forgets the process-wide selection and dialog (tests start from a fresh process state).
  static void resetProcessState();

  // The result of a dialog the app closed because the session under it ended or moved
  // on: no choice was made, and there is nothing to give up (that happened already).
  static constexpr int Dismissed = -1;

  // Closes without a result.
  void cancel();
  // Closes with Dismissed.
  void dismiss();
  bool isFinished() const { return _finished; }
  // Closes with the given choice.
  void _ok(std::optional<webrtc::CaptureSource> source, bool shareAudio);
  // Drops the listeners on the capture facility (also done on closing).
  void endSubscriptions();

  // Why the dialog closed without a choice when the user did not cancel it: the
  // desktop has no screen-cast service or refused to start one. Empty otherwise.
  const QString& failure() const { return _failure; }
  // Whether the desktop's own source dialog is being waited for (Wayland).
  bool waitsForTheDesktop() const { return !_askingId.empty(); }

  // The choice; none after a cancel or any other way of closing.
  const std::optional<CustomDesktopCapturerSource>& selection() const { return _selection; }
  // The listed sources, in order.
  const std::vector<webrtc::CaptureSource>& sources() const { return _sources; }
  int currentTab() const;
  bool shareAudio() const { return _shareAudio; }
  QWidget* panel() const;

  void done(int result) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void _buildPanel();
  void _retranslate();
  void _subscribe();
  void _loadSources(webrtc::CaptureSourceKind kind);
  void _startRefreshTimer(webrtc::CaptureSourceKind kind, std::chrono::milliseconds interval);
  // Wayland: the desktop's dialog is the list; the source chosen there is the tile.
  void _loadFromDesktop(webrtc::CaptureSourceKind kind);
  void _onChosenByTheDesktop(webrtc::CaptureSourceKind kind, const webrtc::Result<webrtc::CaptureSource>& result);
  // Lets go of every source the desktop granted to this dialog but `kept`.
  void _releaseDesktopSources(const std::string& kept);
  void _scheduleLoad(int tab);
  void _putSource(const webrtc::CaptureSource& source);
  void _refresh();
  void _refreshGrid(int tab);
  void _pick(const webrtc::CaptureSource& source);
  // Closes with this result and no choice.
  void _closeWithout(int result);

  std::vector<webrtc::CaptureSource> _sources;
  bool _shareAudio = false;
  std::vector<QMetaObject::Connection> _subscriptions;
  std::optional<CustomDesktopCapturerSource> _selection;
  bool _finished = false;
  bool _asksTheDesktop = false;
  std::string _askingId;
  QString _failure;

  QFrame* _panel = nullptr;
  QLabel* _description = nullptr;
  QToolButton* _closeButton = nullptr;
  QTabBar* _tabs = nullptr;
  QStackedWidget* _pages = nullptr;
  QGridLayout* _grids[2] = {nullptr, nullptr};
  std::map<std::string, ThumbnailWidget*> _tiles[2];
  QWidget* _audioRow = nullptr;
  QCheckBox* _audioCheckBox = nullptr;
  QPushButton* _cancelButton = nullptr;
  QPushButton* _shareButton = nullptr;
};

}  // namespace lumora::ui
