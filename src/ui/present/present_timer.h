#pragma once

// How long the presentation has been running, as "00 hr : 00 mins : 00 secs".
// It counts the seconds of a one-second timer while its screen's running flag is
// set, so time spent paused is left out.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QTimer;

namespace lumora::ui::present {

class PresentTimer : public QWidget {
  Q_OBJECT
 public:
  // running: the screen's flag, read on every tick.
  explicit PresentTimer(std::function<bool()> running, QWidget* parent = nullptr);

  int hours() const { return _hours; }
  int minutes() const { return _minutes; }
  int seconds() const { return _seconds; }
  // The line as shown, e.g. "01 hr : 00 mins : 05 secs".
  QString displayText() const;
  QTimer* timer() const { return _timer; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kWidth = 300;
  static constexpr int kNumberSize = 28;
  static constexpr int kUnitSize = 20;

 public slots:
  // One second passed.
  void tick();
  // The unit words follow the language.
  void retranslate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Item {
    QString text;
    bool number;
  };
  std::vector<Item> items() const;
  int contentWidth() const;

  std::function<bool()> _running;
  QTimer* _timer;
  int _seconds = 0;
  int _minutes = 0;
  int _hours = 0;
  QString _hourUnit;
  QString _minuteUnit;
  QString _secondUnit;
};

}  // namespace lumora::ui::present
