#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/widgets/icon_text_button.h"

class QLabel;

namespace lumora::ui {

class CustomTextFormField;
class IconTextButton;
class PillButton;
class UiContext;

// A short notice over the name field that the name is required; gone after 5 seconds.
class NameHint : public QWidget {
  Q_OBJECT
 public:
  NameHint(QWidget* window, QRect fieldInWindow);
  void retranslate();

  static constexpr int kWidth = 200;
  static constexpr int kHeight = 30;
  static constexpr int kLifetimeMs = 5000;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* _text;
};

// The name entry before joining a moderated display or receiving its screen.
class ModeratorIdle : public QWidget {
  Q_OBJECT
 public:
  explicit ModeratorIdle(UiContext& context, QWidget* parent = nullptr);
  ~ModeratorIdle() override;

  CustomTextFormField* nameField() const { return _name; }
  PillButton* nextButton() const { return _next; }
  IconTextButton* backButton() const { return _back; }
  bool hasName() const { return _hasName; }

  // Sends the name, or shows the hint when there is none.
  void presentAction();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onNameChanged(const QString& text);
  void updateNextLook();
  void placeBack();
  void retranslate();

  UiContext& _context;
  QLabel* _titleIcon;
  QLabel* _title;
  CustomTextFormField* _name;
  PillButton* _next;
  // Sits at the page's top-left corner, outside this centred column.
  QPointer<IconTextButton> _back;
  QPointer<QWidget> _backHost;
  bool _hasName = false;
};

}  // namespace lumora::ui
