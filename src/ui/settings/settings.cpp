/*
 * Builds the fixed-size settings page and sends each of its controls to the shared UI context. The
 * back button and Escape both ask the channel provider for the main page, the language row asks it
 * for the language page, and the knowledge base row passes the configured help address to a
 * replaceable opener. That opener is one static value shared by the whole process, not by page.
 * Texts are set apart from construction, so a locale change can set them again on the live page.
 */
#include "ui/settings/settings.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app_config.h"
#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "ui/settings/page_parts.h"
#include "ui/ui_context.h"
#include "ui/widgets/icons.h"

namespace lumora::ui {

namespace {

// The function-local static is built on first use, so setUrlOpener works at any point, even before
// a page exists.
Settings::UrlOpener& opener() {
  static Settings::UrlOpener instance = [](const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) qWarning().noquote() << "Cannot open" << url.toString();
  };
  return instance;
}

}  // namespace

void Settings::setUrlOpener(UrlOpener value) { opener() = std::move(value); }

const Settings::UrlOpener& Settings::urlOpener() { return opener(); }

Settings::Settings(UiContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setObjectName(QStringLiteral("Settings"));
  setFixedSize(300, 420);

  auto header = settings::makeHeader(this, QStringLiteral("settings"), icons::settings);
  _title = header.title;
  connect(header.back, &QAbstractButton::clicked, this, [this] { _context.channel.presentMainPage(); });

  _knowledgeBase = new settings::LinkRow(settings::LinkRow::Style::navigation, this);
  _knowledgeBase->setObjectName(QStringLiteral("settingsKnowledgeBase"));
  connect(_knowledgeBase, &QAbstractButton::clicked, this, [this] {
    // The opener is looked up at click time, so one set after the page was built still counts. An
    // empty std::function tests false, and the click then does nothing.
    if (const auto& open = urlOpener()) open(_context.config.helpUrl());
  });

  _language = new settings::LinkRow(settings::LinkRow::Style::navigation, this);
  _language->setObjectName(QStringLiteral("settingsLanguage"));
  connect(_language, &QAbstractButton::clicked, this, [this] { _context.channel.presentLanguagePage(); });

  _version = new QLabel(this);
  _version->setObjectName(QStringLiteral("settingsVersion"));
  QFont small;  // the family keeps following the app's font
  small.setPointSize(12);
  _version->setFont(small);
  _version->setStyleSheet(QStringLiteral("color: #9e9e9e;"));
  _version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _version->setText(QStringLiteral("Ver ") + _context.config.appVersion());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(header.widget);
  layout->addSpacing(4);
  layout->addWidget(settings::makeDivider(this));
  layout->addSpacing(8);
  layout->addWidget(_knowledgeBase);
  layout->addWidget(_language);
  layout->addSpacing(8);
  layout->addWidget(settings::makeDivider(this));
  layout->addSpacing(8);
  layout->addWidget(_version);
  layout->addStretch(1);

  // The title and both rows must exist by now, because setTexts writes to them without a check.
  setTexts();
  connect(&_context, &UiContext::localeApplied, this, &Settings::setTexts);
}

void Settings::setTexts() {
  const auto& s = l10n::S::current();
  _title->setText(s.main_setting());
  _knowledgeBase->setText(s.settings_knowledge_base());
  _language->setText(s.main_language());
}

void Settings::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    _context.channel.presentMainPage();
    return;
  }
  // Other keys go to the base class, which ignores them so that they can travel on to the parent
  // widget.
  QWidget::keyPressEvent(event);
}

}  // namespace lumora::ui
