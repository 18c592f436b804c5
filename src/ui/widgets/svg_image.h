#pragma once

#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace lumora::ui {

// An SVG picture drawn at the widget's size, so it stays sharp at any device
// pixel ratio. One side is fixed by the caller, the other follows the picture's
// aspect ratio.
class SvgImage : public QWidget {
  Q_OBJECT
 public:
  SvgImage(const QString& resource, QWidget* parent = nullptr);

  void setFixedImageHeight(int height);
  void setFixedImageWidth(int width);
  bool isValid() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSvgRenderer* _renderer;
};

}  // namespace lumora::ui
