#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QTimer;

namespace lumora::ui {

// Short notices over the main window. Several raised close together stack as a
// column in the middle of the window, oldest on top, so each stays readable.
class Toast {
 public:
  static constexpr int kDurationMs = 3000;

  // Shows text centred over the main window for three seconds and returns at
  // once. Without a host (no window yet) the text goes to the log only.
  static void makeToast(const QString& text);
};

// The overlay that holds the toasts: a see-through, click-through layer over
// its parent. The most recently created host receives the toasts.
class ToastHost : public QWidget {
  Q_OBJECT
 public:
  explicit ToastHost(QWidget* parent);
  ~ToastHost() override;

  void showToast(const QString& text);
  // The bubbles on screen now, oldest first.
  std::vector<QLabel*> bubbles() const;

  static ToastHost* current();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  struct Entry {
    QLabel* bubble;
    QTimer* timer;
  };
  std::vector<Entry> _entries;
};

}  // namespace lumora::ui
