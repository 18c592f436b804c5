#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace lumora::ui {

// One code of the history list. A click picks it; a sideways drag slides it over a
// red background, and one that goes far enough is swiped away.
class HistoryRow : public QWidget {
  Q_OBJECT
 public:
  HistoryRow(QString code, QWidget* parent = nullptr);
  const QString& code() const { return _code; }
  void setHighlighted(bool highlighted);
  qreal offset() const { return _offset; }

  static constexpr int kHeight = 50;

 signals:
  void picked();
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void slideTo(qreal target, bool dismiss);

  QString _code;
  bool _highlighted = false;
  bool _pressed = false;
  bool _dragging = false;
  QPointF _pressAt;
  qreal _offset = 0;
  QVariantAnimation* _slide = nullptr;
};

// The display-code history above the whole window: a transparent layer that closes
// the list on any click, and the list box placed 60 pixels below the top-left corner
// of the field it belongs to (following the field when the window changes).
class HistoryOverlay : public QWidget {
  Q_OBJECT
 public:
  // `codes` most recent first. `anchor` is the display-code field; `keySource`
  // the widget whose keys steer the list (Escape, Up, Down, Enter).
  HistoryOverlay(QWidget* window, QWidget* anchor, QWidget* keySource, const QStringList& codes);
  ~HistoryOverlay() override;

  QWidget* listBox() const;
  QList<HistoryRow*> rows() const;

  static constexpr int kWidth = 300;
  static constexpr int kOffsetY = 60;
  static constexpr int kMaxRowsShown = 5;
  static constexpr int kScrollingHeight = 200;

 signals:
  void picked(const QString& code);
  void swipedAway(const QString& code);
  // A click beside the list, or Escape.
  void dismissRequested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void highlight(int index);
  bool handleKey(QKeyEvent* event);

  QPointer<QWidget> _anchor;
  QPointer<QWidget> _keySource;
  QList<QPointer<QWidget>> _watched;
  QScrollArea* _scroll;
  QVBoxLayout* _rowsLayout;
  int _highlighted = -1;
};

}  // namespace lumora::ui
