#pragma once

// The screen of the selectScreen view state: empty itself, it opens the
// screen-selection dialog once it has been drawn and acts on the dialog's result.

#include <QPointer>
#include <QWidget>

#include <optional>

#include "ui/select/select_screen_dialog.h"

namespace lumora::core {
class ChannelProvider;
}

namespace lumora::ui {

class UiContext;

class PresentSelectScreen : public QWidget {
  Q_OBJECT
 public:
  explicit PresentSelectScreen(UiContext& context, QWidget* parent = nullptr);
  // The dialog goes with this screen: it belongs to the selectScreen view.
  ~PresentSelectScreen() override;

  // Starts presenting the chosen source, or gives presenting up when there is none.
  static void handleResult(core::ChannelProvider& channel, const std::optional<CustomDesktopCapturerSource>& result);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _openDialog();
  // Closes the dialog without acting on it: the view has moved on, and whoever moved
  // it (the end of the session, the display's stop) decided what comes next.
  void _dismissDialog();

  UiContext& _context;
  bool _opened = false;
  QPointer<SelectScreenDialog> _dialog;
};

}  // namespace lumora::ui
