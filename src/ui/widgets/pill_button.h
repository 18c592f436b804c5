#pragma once

#include <QColor>
#include <QFont>

#include "ui/widgets/key_button.h"

class QVariantAnimation;

namespace lumora::ui {

// A 300×30 button with fully rounded ends, in the colours of its look (blue with
// white text unless told otherwise). While loading it shows a white spinner,
// turning once every 2 seconds, instead of its text.
class PillButton : public KeyButton {
  Q_OBJECT
 public:
  struct Look {
    QColor background;
    QColor text;
  };

  explicit PillButton(QWidget* parent = nullptr);

  // The look while enabled and while disabled.
  void setLook(Look look);
  void setDisabledLook(Look look);
  Look currentLook() const;
  void setTextWeight(QFont::Weight weight);

  void setLoading(bool loading);
  bool isLoading() const { return _loading; }
  // The spinner's turn in degrees, 0 to 360.
  qreal spinnerAngle() const { return _angle; }

  QSize sizeHint() const override;

  static constexpr QRgb kBlue = 0xFF2979FF;
  static constexpr int kSpinPeriodMs = 2000;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look _look{QColor(kBlue), Qt::white};
  Look _disabledLook{QColor(0xFFD7E5FD), Qt::white};
  QFont::Weight _textWeight = QFont::Medium;
  bool _loading = false;
  qreal _angle = 0;
  QVariantAnimation* _spin;
};

}  // namespace lumora::ui
