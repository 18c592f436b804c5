#pragma once

#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace lumora::ui {

// An SVG picture drawn at the widget's size, so it stays sharp at any device
// pixel ratio, its aspect ratio kept. Either the caller fixes the whole size, or
// one side and the other follows the picture.
class SvgImage : public QWidget {
  Q_OBJECT
 public:
  explicit SvgImage(const QString& resource, QWidget* parent = nullptr);
  SvgImage(const QString& resource, QSize size, QWidget* parent = nullptr);

  void setFixedImageHeight(int height);
  void setFixedImageWidth(int width);
  void setResource(const QString& resource);
  const QString& resource() const { return _resource; }
  bool isValid() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void fillExactly();

  QString _resource;
  Qt::AspectRatioMode _aspect = Qt::KeepAspectRatio;
  QSvgRenderer* _renderer;
};

}  // namespace lumora::ui
