#pragma once

#include <QWidget>

#include <optional>
#include <utility>

class QGridLayout;

namespace lumora::ui {

class UiContext;

// The product's mark and name at the upper left of the page.
class TitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit TitleBar(QWidget* parent = nullptr);
};

// The maker's line at the lower left of the page.
class BottomBar : public QWidget {
  Q_OBJECT
 public:
  explicit BottomBar(QWidget* parent = nullptr);
};

// The one page: a dark background, the title and bottom bars, and the screen of
// the current view state (or demo view) in its centre. Screens never navigate:
// they change the view state, and the page swaps the screen when the state
// holders notify.
class Home : public QWidget {
  Q_OBJECT
 public:
  explicit Home(UiContext& context, QWidget* parent = nullptr);

  // The screen shown now, or nullptr when the state shows nothing.
  QWidget* currentScreen() const { return _screen; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Which table row made the shown screen: demo or not, and the state's value.
  using ScreenKey = std::pair<bool, int>;

  void chooseScreen();
  void showScreen(QWidget* screen, ScreenKey key, bool fillsWindow);
  void installCloseHandler();
  void placeBars();

  UiContext& _context;
  TitleBar* _titleBar;
  BottomBar* _bottomBar;
  QGridLayout* _layout;
  QWidget* _screen = nullptr;
  std::optional<ScreenKey> _shown;
  bool _started = false;
};

}  // namespace lumora::ui
