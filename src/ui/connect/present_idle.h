#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/connect/history_overlay.h"
#include "ui/widgets/pill_button.h"

namespace lumora::ui {

class CustomTextFormField;
class HistoryOverlay;
class IconTextButton;
class UiContext;

// What the fields report after each accepted edit.
struct FieldResult {
  bool valid = false;
  QString displayCode;  // as shown, dashes included
  QString password;
};

// The display-code and password fields with their checks, the history list and
// the connect error's line.
class PresentIdleTextField : public QWidget {
  Q_OBJECT
 public:
  explicit PresentIdleTextField(UiContext& context, QWidget* parent = nullptr);
  ~PresentIdleTextField() override;

  CustomTextFormField* displayCodeField() const { return _code; }
  CustomTextFormField* passwordField() const { return _password; }
  bool historyOpen() const { return _historyOpen; }
  HistoryOverlay* history() const { return _overlay; }
  void closeHistory();
  // Puts the session controller's connect error, if any, under its field.
  void showConnectError();
  void retranslate();

 signals:
  void reported(const FieldResult& result);
  // Enter in the password field.
  void submitRequested();

 private:
  enum class Helper { description, checkError, connectError };

  void checkDisplayCode(const QString& text);
  void checkPassword(const QString& text);
  void requestHistory();
  void openHistory(const QStringList& codesOldestFirst);
  void setHelper(CustomTextFormField* field, Helper helper);
  void refreshHelpers();

  UiContext& _context;
  CustomTextFormField* _code;
  CustomTextFormField* _password;
  Helper _codeHelper = Helper::description;
  Helper _passwordHelper = Helper::description;
  bool _historyOpen = false;
  QPointer<HistoryOverlay> _overlay;
};

// The Next button: enabled while the fields are valid; a press switches it to
// loading, and while loading further presses do nothing.
class PresentIdleButton : public PillButton {
  Q_OBJECT
 public:
  explicit PresentIdleButton(QWidget* parent = nullptr);
  // Returns whether the press started the connect (false while loading or disabled).
  bool press();

 signals:
  void pressedForConnect();
};

// The connect screen: display code, one-time password, Next, and the link to the settings.
class PresentIdle : public QWidget {
  Q_OBJECT
 public:
  explicit PresentIdle(UiContext& context, QWidget* parent = nullptr);

  const FieldResult& fieldResult() const { return _result; }
  PresentIdleTextField* fields() const { return _fields; }
  PresentIdleButton* nextButton() const { return _next; }

  static constexpr const char* kDemoDisplayCode = "517-284-930-61";
  static constexpr const char* kDemoPassword = "8362";

 private:
  void onReport(const FieldResult& result);
  void onSubmit();
  void retranslate();

  UiContext& _context;
  FieldResult _result;
  PresentIdleTextField* _fields;
  PresentIdleButton* _next;
  IconTextButton* _settings;
};

}  // namespace lumora::ui
