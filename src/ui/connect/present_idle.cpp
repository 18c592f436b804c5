/*
 * Collects a display code and a four-digit password and starts a connection with them, or switches
 * to the demo mode for one fixed pair. Each accepted edit sends a fresh FieldResult to the screen,
 * which keeps it and enables the button if it is valid. A click and Enter in the password field
 * both go through press(), after which a coroutine works on its own copy of the result. The line
 * under each field follows a stored Helper state, so it can be rebuilt after a language change.
 * Tapping the code field opens the history list as a layer on the window, which the fields have to
 * close and delete themselves.
 */
#include "ui/connect/present_idle.h"

#include <QCoro/QCoroTask>
#include <QDebug>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "core/channel_provider.h"
#include "core/data_display_code.h"
#include "l10n/catalogue.h"
#include "ui/connect/history_overlay.h"
#include "ui/demo_provider.h"
#include "ui/ui_context.h"
#include "ui/widgets/custom_text_form_field.h"
#include "ui/widgets/icon_text_button.h"
#include "ui/widgets/icons.h"

namespace lumora::ui {
namespace {

constexpr int kColumnWidth = 300;
// Serves both as the field's input limit and as the exact length a valid password must have.
constexpr int kPasswordLength = 4;
// Groups of 3, 3, 3 and 2 places. The demo code is compared with the text as shown, so it has to
// keep this shape, dashes included.
const QString kDisplayCodeMask = QStringLiteral("###-###-###-##");

// Looks for one character outside the allowed set, so an empty text passes; callers test for
// emptiness themselves.
bool displayCodeAllowed(const QString& text) {
  static const QRegularExpression invalid(QStringLiteral("[^a-zA-Z0-9-]"));
  return !invalid.match(text).hasMatch();
}

bool passwordAllowed(const QString& text) {
  static const QRegularExpression invalid(QStringLiteral("[^0-9]"));
  return !invalid.match(text).hasMatch();
}

// Runs on after the screen may be gone: it holds only the context and the values.
QCoro::Task<> connectAction(UiContext& context, FieldResult result) {
  if (!result.valid) co_return;
  // Whatever session is still open ends before the next one starts.
  auto ending = context.channel.presentEnd(false);
  co_await ending;
  if (result.displayCode == QLatin1String(PresentIdle::kDemoDisplayCode) &&
      result.password == QLatin1String(PresentIdle::kDemoPassword)) {
    // Set before setViewState, because its notification makes Home choose a screen at once and
    // Home reads this flag first.
    context.demo.demoActive = true;
    context.demo.setViewState(DemoViewState::selectRole);
    co_return;
  }
  context.channel.startConnect(result.displayCode, result.password);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fields

PresentIdleTextField::PresentIdleTextField(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("presentIdleTextField"));
  setFixedWidth(kColumnWidth);

  _code = new CustomTextFormField(this);
  _code->setObjectName(QStringLiteral("displayCodeField"));
  _code->setInputFormatters({formatters::upperCase(), formatters::mask(kDisplayCodeMask)});
  _code->lineEdit()->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);

  _password = new CustomTextFormField(this);
  _password->setObjectName(QStringLiteral("passwordField"));
  _password->setMaxLength(kPasswordLength);
  _password->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);

  for (CustomTextFormField* field : {_code, _password}) {
    field->setFillColor(Qt::white);
    field->setLabelColor(QColor(CustomTextFormField::kDescriptionColor));
    field->setTextColor(Qt::black);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(_code);
  layout->addSpacing(20);
  layout->addWidget(_password);
  layout->addSpacing(20);

  connect(_code, &CustomTextFormField::changed, this, &PresentIdleTextField::checkDisplayCode);
  connect(_code, &CustomTextFormField::tapped, this, &PresentIdleTextField::requestHistory);
  connect(_code, &CustomTextFormField::submitted, this,
          [this] { _password->lineEdit()->setFocus(Qt::OtherFocusReason); });
  // The selection waits for the event loop: when a mouse press gives the focus, the rest of that
  // press would place the cursor and undo a selection made right here. With the field as context,
  // the call is dropped if the field is gone by then.
  connect(_code, &CustomTextFormField::focusedIn, this,
          [this] { QTimer::singleShot(0, _code, [this] { _code->selectAll(); }); });

  connect(_password, &CustomTextFormField::changed, this, &PresentIdleTextField::checkPassword);
  connect(_password, &CustomTextFormField::submitted, this, &PresentIdleTextField::submitRequested);
  connect(_password, &CustomTextFormField::focusedIn, this, [this] {
    closeHistory();
    QTimer::singleShot(0, _password, [this] { _password->selectAll(); });
  });

  // The order matters: retranslate() puts the plain descriptions under both fields, and
  // showConnectError() then replaces one of them if the channel still holds an error. That is how
  // a newly made screen explains a failed connect.
  retranslate();
  showConnectError();
}

PresentIdleTextField::~PresentIdleTextField() {
  // The list lives on the window, not inside this part.
  delete _overlay.data();
}

void PresentIdleTextField::checkDisplayCode(const QString& text) {
  if (!displayCodeAllowed(text)) {
    setHelper(_code, Helper::checkError);
    closeHistory();
    _code->removeFocus();
    return;
  }
  setHelper(_code, Helper::description);
  const QString password = _password->text();
  // The code only has to be non-empty here, whatever its length. With "517-284-930-61" and "836"
  // the result is invalid because the password has 3 digits; typing the "2" then reports a valid
  // one through checkPassword().
  emit reported(
      FieldResult{!text.isEmpty() && password.size() == kPasswordLength && passwordAllowed(password), text, password});
}

void PresentIdleTextField::checkPassword(const QString& text) {
  if (!passwordAllowed(text)) {
    setHelper(_password, Helper::checkError);
    _password->removeFocus();
    return;
  }
  setHelper(_password, Helper::description);
  const QString code = _code->text();
  // The code is checked again because its field may still show text that checkDisplayCode()
  // refused.
  emit reported(FieldResult{!code.isEmpty() && displayCodeAllowed(code) && text.size() == kPasswordLength, code, text});
}

void PresentIdleTextField::requestHistory() {
  // The history is read after this event; whether the list is open is decided when
  // the read is done, so that taps in quick succession open it once.
  QTimer::singleShot(0, this, [this] {
    QStringList codes;
    try {
      codes = core::DataDisplayCode::instance().load();
    } catch (const core::StoreError& error) {
      // If the history can't be read, the list stays closed and the code can still be typed.
      qWarning().noquote() << "Cannot read the display code history:" << error.what();
      return;
    }
    if (!_historyOpen) openHistory(codes);
  });
}

void PresentIdleTextField::openHistory(const QStringList& codesOldestFirst) {
  QWidget* host = window();
  if (!host) return;
  // Stored codes A, B, C become C, B, A, the order the overlay expects.
  QStringList mostRecentFirst(codesOldestFirst.rbegin(), codesOldestFirst.rend());
  _overlay = new HistoryOverlay(host, _code, _code->lineEdit(), mostRecentFirst);
  _historyOpen = true;
  connect(_overlay, &HistoryOverlay::dismissRequested, this, &PresentIdleTextField::closeHistory);
  connect(_overlay, &HistoryOverlay::picked, this, [this](const QString& code) {
    // Picking a code is not an edit: the fields report again on the next edit.
    _code->setText(code);
    closeHistory();
  });
  connect(_overlay, &HistoryOverlay::swipedAway, this, [this](const QString& code) {
    try {
      core::DataDisplayCode::instance().remove(code);
    } catch (const core::StoreError& error) {
      qWarning().noquote() << "Cannot remove a display code from the history:" << error.what();
    }
    // Closes even if the removal failed; the next tap loads the history again, so the list shows
    // what is really stored.
    closeHistory();
  });
}

void PresentIdleTextField::closeHistory() {
  // Cleared before the early return, so that a list destroyed along with its window doesn't leave
  // the flag set and block the next opening.
  _historyOpen = false;
  if (!_overlay) return;
  // The list may be closing from inside one of its own handlers.
  HistoryOverlay* overlay = _overlay;
  // Forgotten before it is deleted, so a list opened in the meantime gets the pointer to itself.
  // Hiding takes the old one off the screen at once, as its deletion waits for the event loop.
  _overlay = nullptr;
  overlay->hide();
  overlay->deleteLater();
}

void PresentIdleTextField::showConnectError() {
  const auto& error = _context.channel.connectError();
  // Without an error both lines stay as they are, which keeps a message from the input checks in
  // place.
  if (!error) return;
  using core::ChannelConnectError;
  // An unknown error goes under the password, like a wrong password; the others, such as a rate
  // limit or a network failure, go under the display code.
  const bool onPassword = *error == ChannelConnectError::invalidOtp || *error == ChannelConnectError::unknownError;
  setHelper(onPassword ? _password : _code, Helper::connectError);
}

void PresentIdleTextField::setHelper(CustomTextFormField* field, Helper helper) {
  (field == _code ? _codeHelper : _passwordHelper) = helper;
  const l10n::S& s = l10n::S::current();
  if (helper == Helper::description) {
    field->setDescriptionMsg(field == _code ? s.main_display_code_description() : s.main_password_description());
    return;
  }
  if (helper == Helper::checkError) {
    field->setErrorMsg(field == _code ? s.main_display_code_error() : s.main_otp_error());
    return;
  }
  const auto& error = _context.channel.connectError();
  // The error may have been cleared since it was shown. The nested call then also resets the
  // stored state to description, and it goes no deeper than one level.
  if (!error) {
    setHelper(field, Helper::description);
    return;
  }
  using core::ChannelConnectError;
  // An error value without a case here would leave the field's line unchanged, so a new one needs
  // its own message.
  switch (*error) {
    case ChannelConnectError::instanceNotFound: field->setErrorMsg(s.main_instance_not_found_or_offline()); break;
    case ChannelConnectError::rateLimitExceeded: field->setErrorMsg(s.main_connect_rate_limited()); break;
    case ChannelConnectError::networkError: field->setErrorMsg(s.main_connect_network_error()); break;
    case ChannelConnectError::invalidDisplayCode: field->setErrorMsg(s.main_display_code_invalid()); break;
    case ChannelConnectError::invalidOtp: field->setErrorMsg(s.main_password_invalid()); break;
    case ChannelConnectError::unknownError: field->setErrorMsg(s.main_connect_unknown_error()); break;
    case ChannelConnectError::remoteScreenNoPicture: field->setErrorMsg(s.remote_screen_no_picture()); break;
  }
}

void PresentIdleTextField::refreshHelpers() {
  setHelper(_code, _codeHelper);
  setHelper(_password, _passwordHelper);
}

void PresentIdleTextField::retranslate() {
  const l10n::S& s = l10n::S::current();
  _code->setLabel(s.main_display_code());
  _password->setLabel(s.main_password());
  refreshHelpers();
}

// ---------------------------------------------------------------------------
// Next button

PresentIdleButton::PresentIdleButton(QWidget* parent) : PillButton(parent) {
  setObjectName(QStringLiteral("nextButton"));
  setLook({QColor(kBlue), Qt::white});
  setDisabledLook({QColor(0xFFD7E5FD), Qt::white});
  // Matches the screen's initial FieldResult, which is not valid; onReport() enables the button
  // later.
  setEnabled(false);
  connect(this, &QAbstractButton::clicked, this, [this] { press(); });
}

bool PresentIdleButton::press() {
  if (isLoading() || !isEnabled()) return false;
  // Loading starts before the signal goes out, so a second press during its handlers is already
  // refused. It isn't ended here: the next connect screen brings a new button.
  setLoading(true);
  emit pressedForConnect();
  return true;
}

// ---------------------------------------------------------------------------
// Screen

PresentIdle::PresentIdle(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("PresentIdle"));
  _fields = new PresentIdleTextField(context, this);
  _next = new PresentIdleButton(this);
  _settings = new IconTextButton(icons::settings, 18, this);
  _settings->setObjectName(QStringLiteral("settingsLink"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(_fields, 0, Qt::AlignHCenter);
  layout->addWidget(_next, 0, Qt::AlignHCenter);
  layout->addSpacing(20);
  layout->addWidget(_settings, 0, Qt::AlignHCenter);
  setFixedWidth(kColumnWidth);

  setTabOrder(_fields->displayCodeField()->lineEdit(), _fields->passwordField()->lineEdit());
  setTabOrder(_fields->passwordField()->lineEdit(), _next);
  setTabOrder(_next, _settings);

  connect(_fields, &PresentIdleTextField::reported, this, &PresentIdle::onReport);
  connect(_fields, &PresentIdleTextField::submitRequested, this, &PresentIdle::onSubmit);
  // Dropping the task object doesn't cancel the coroutine, which runs on by itself. The result is
  // passed by value, so later edits don't reach it.
  connect(_next, &PresentIdleButton::pressedForConnect, this,
          [this] { auto action = connectAction(_context, _result); });
  connect(_settings, &QAbstractButton::clicked, this, [this] { _context.channel.presentSettingPage(); });
  // The page makes a new connect screen on every notification; until then this
  // one shows the error too.
  connect(&context.channel, &core::ChannelProvider::changed, _fields, &PresentIdleTextField::showConnectError);
  connect(&context, &UiContext::localeApplied, this, &PresentIdle::retranslate);
  retranslate();
}

void PresentIdle::onReport(const FieldResult& result) {
  _result = result;
  // An invalid report is stored as well, so deleting one password digit disables the button again.
  _next->setEnabled(result.valid);
}

void PresentIdle::onSubmit() {
  // Enter can arrive at any time; press() itself ignores it while a connect is loading.
  if (_result.valid) _next->press();
}

void PresentIdle::retranslate() {
  const l10n::S& s = l10n::S::current();
  _fields->retranslate();
  _next->setText(s.main_present());
  _settings->setText(s.main_setting());
  // The label's length changes with the language, so the layout has to ask for the size again.
  _settings->updateGeometry();
}

}  // namespace lumora::ui
