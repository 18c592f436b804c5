#include "ui/my_app.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QTranslator>
#include <QVBoxLayout>

#include <utility>

#include "core/preferences.h"
#include "l10n/catalogue.h"
#include "l10n/pref_language_provider.h"
#include "present/window_screen.h"
#include "ui/demo_provider.h"
#include "ui/home.h"
#include "ui/select/select_screen_dialog.h"
#include "ui/desktop_notifier.h"
#include "ui/toast.h"
#include "ui/tray_status.h"
#include "ui/ui_context.h"

namespace lumora::ui {

MyApp::MyApp(std::unique_ptr<core::AppConfig> config, core::Preferences& preferences, QWidget* parent,
             core::ChannelProvider::Dependencies dependencies)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MyApp"));
  _config = config.release();
  _config->setParent(this);

  // The state holders, in the order the screens rely on.
  _language = new l10n::PrefLanguageProvider(preferences, QLocale::system().name(), this);
  _channel = new core::ChannelProvider(_config->config().apiGateway, std::move(dependencies), this);
  _demo = new DemoProvider(this);
  _context = new UiContext(*_config, *_language, *_channel, *_demo, this);

  connect(_language, &l10n::PrefLanguageProvider::changed, this, &MyApp::applyLocale);
  applyLocale();

  _home = new Home(*_context, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_home);
  // Above the page and every screen in it.
  _toasts = new ToastHost(this);
  _tray = new TrayStatus(*_context, [home = QPointer<Home>(_home)]() -> QWidget* {
    return home ? home->currentScreen() : nullptr;
  }, this);

  QPointer<MyApp> self(this);
  _channel->makeToast = [self](const QString& text) {
    if (self) self->_toasts->showToast(text);
  };
  _notifier = new DesktopNotifier(this, this);
  _channel->onSessionEvent = [self](core::SessionEvent event) {
    if (self) self->_notifier->notify(event);
  };
  _channel->closeStackedPages = [self] {
    if (self) self->closeDialogsAbovePage();
  };
  _channel->screenOfWindow = [self]() -> std::optional<present::ScreenFrame> {
    if (!self) return std::nullopt;
    return present::screenFrameOf(self->window());
  };
}

MyApp::~MyApp() {
  delete std::exchange(_tray, nullptr);
  // The controller outlives nothing that its hooks reach.
  _channel->makeToast = nullptr;
  _channel->onSessionEvent = nullptr;
  _channel->closeStackedPages = nullptr;
  _channel->screenOfWindow = nullptr;
}

l10n::LocaleId MyApp::resolveLocale(const std::optional<l10n::LocaleId>& chosen, const QString& systemLanguage) {
  if (chosen) return *chosen;
  const l10n::LocaleId system{systemLanguage, {}, {}};
  return l10n::S::isSupported(system) ? system : l10n::LocaleId{QStringLiteral("en"), {}, {}};
}

void MyApp::applyTheme(const QString& languageCode) {
  // Fusion honours the palette on every platform.
  if (QApplication::style()->name() != u"fusion") QApplication::setStyle(QStringLiteral("Fusion"));

  const QColor primary(0xFF2979FF);
  const QColor dim(0x9e, 0x9e, 0x9e);
  QPalette palette;
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Base, QColor(0x12, 0x12, 0x12));
  palette.setColor(QPalette::AlternateBase, QColor(0x1e, 0x1e, 0x1e));
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::PlaceholderText, dim);
  palette.setColor(QPalette::Button, QColor(0x21, 0x21, 0x21));
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Highlight, primary);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, primary);
  palette.setColor(QPalette::LinkVisited, primary);
  palette.setColor(QPalette::ToolTipBase, QColor(0x42, 0x42, 0x42));
  palette.setColor(QPalette::ToolTipText, Qt::white);
  palette.setColor(QPalette::Light, QColor(0x42, 0x42, 0x42));
  palette.setColor(QPalette::Midlight, QColor(0x33, 0x33, 0x33));
  palette.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
  palette.setColor(QPalette::Dark, QColor(0x11, 0x11, 0x11));
  palette.setColor(QPalette::Shadow, Qt::black);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, QColor(0x75, 0x75, 0x75));
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x42, 0x42, 0x42));
  QApplication::setPalette(palette);

  // Traditional Chinese wants the Traditional glyph forms first; the CJK family
  // also covers Latin and Cyrillic, so every language reads in one typeface.
  // Only installed families are named: a missing first family would let the
  // system substitute its own default for it.
  const QStringList western{QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans CJK TC"),
                            QStringLiteral("Microsoft JhengHei UI"), QStringLiteral("DejaVu Sans")};
  const QStringList chinese{QStringLiteral("Microsoft JhengHei UI"), QStringLiteral("Noto Sans CJK TC"),
                            QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")};
  const QStringList installed = QFontDatabase::families();
  QStringList families;
  for (const QString& family : languageCode == u"zh" ? chinese : western)
    if (installed.contains(family)) families.append(family);
  QFont font = QApplication::font();
  if (!families.isEmpty()) font.setFamilies(families);
  font.setPointSize(11);
  QApplication::setFont(font);
}

void MyApp::applyLocale() {
  const QString systemLanguage = QLocale::system().name().section(u'_', 0, 0);
  const l10n::LocaleId wanted = resolveLocale(_language->locale(), systemLanguage);
  // The supported locales carry the language alone; the catalogue is loaded with that match.
  _appliedLocale = l10n::LocaleId{wanted.languageCode, {}, {}};
  l10n::S::load(_appliedLocale);
  applyTheme(_appliedLocale.languageCode);

  // The toolkit's own texts (standard dialogs, edit menus) in the same language.
  if (_toolkitTexts) QCoreApplication::removeTranslator(_toolkitTexts.get());
  _toolkitTexts = std::make_unique<QTranslator>();
  const QString qtLocale = wanted.languageCode == u"zh" ? QStringLiteral("zh_TW") : wanted.languageCode;
  if (_toolkitTexts->load(QStringLiteral("qtbase_") + qtLocale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(_toolkitTexts.get());
  else
    _toolkitTexts.reset();
  // One text of the loaded catalogue goes with it: the line shows the catalogue was found, not only chosen.
  qInfo().noquote() << "Interface language:" << _appliedLocale.languageCode
                    << QStringLiteral("(\"Language\" reads \"%1\")").arg(l10n::S::current().main_language());
  emit localeApplied();
  emit _context->localeApplied();
}

void MyApp::closeDialogsAbovePage() {
  // Only modal dialogs stack above the page; non-modal helpers (none yet) stay. The
  // screen picker is told that the app closed it, so that it does not give up a
  // session that has already ended.
  const auto dialogs = window()->findChildren<QDialog*>();
  for (QDialog* dialog : dialogs) {
    if (!dialog->isVisible() || !dialog->isModal()) continue;
    if (auto* picker = qobject_cast<SelectScreenDialog*>(dialog))
      picker->dismiss();
    else
      dialog->reject();
  }
}

}  // namespace lumora::ui
