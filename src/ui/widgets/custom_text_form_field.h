#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

#include "ui/widgets/text_formatters.h"

class QLabel;
class QLineEdit;

namespace lumora::ui {

// A labelled text field with one helper line below it. The field has a thin
// rounded outline (blue while it has the focus) and a label that rests inside the
// field while it is empty and unfocused and floats onto the top border otherwise.
// Every edit the user makes goes through the input formatters before the field
// shows it.
class CustomTextFormField : public QWidget {
  Q_OBJECT
 public:
  enum class HelperKind { description, error };

  explicit CustomTextFormField(QWidget* parent = nullptr);

  void setLabel(const QString& text);
  QString label() const { return _label; }
  // The helper line in grey.
  void setDescriptionMsg(const QString& text);
  // The helper line in red.
  void setErrorMsg(const QString& text);
  QString helperText() const;
  HelperKind helperKind() const { return _helperKind; }

  void setFillColor(const QColor& color);
  void setLabelColor(const QColor& color);
  void setTextColor(const QColor& color);
  void setInputFormatters(std::vector<InputFormatter> formatters);
  // At most `length` characters (negative: no limit); applied after the formatters.
  void setMaxLength(int length);

  QString text() const;
  // Replaces the text without reporting a change.
  void setText(const QString& text);
  void selectAll();
  // Takes the keyboard focus away from the field.
  void removeFocus();
  bool fieldHasFocus() const;
  QLineEdit* lineEdit() const { return _edit; }
  // The outlined box, in this widget's coordinates (the label floats above its top).
  QRect boxRect() const;

  static constexpr QRgb kDescriptionColor = 0xFF999999;
  static constexpr QRgb kErrorColor = 0xFFFF5252;
  static constexpr QRgb kFocusColor = 0xFF2979FF;

 signals:
  // After an edit that changed the text, with the formatted text.
  void changed(const QString& text);
  void tapped();
  void submitted(const QString& text);
  void focusedIn();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onTextEdited(const QString& text);
  void updateEditStyle();
  void updateHelperStyle();
  bool labelFloats() const;

  QLineEdit* _edit;
  QLabel* _helper;
  QString _label;
  HelperKind _helperKind = HelperKind::description;
  QColor _fill = Qt::white;
  QColor _labelColor = QColor(kDescriptionColor);
  QColor _textColor = Qt::black;
  std::vector<InputFormatter> _formatters;
  int _maxLength = -1;
  TextEditValue _last;
};

}  // namespace lumora::ui
