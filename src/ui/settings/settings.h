#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace lumora::ui {

class UiContext;

namespace settings {
class IconButton;
class LinkRow;
}  // namespace settings

// The settings page: the way back to the connect screen, the help pages, the
// language page and the application's version.
class Settings : public QWidget {
  Q_OBJECT
 public:
  explicit Settings(UiContext& context, QWidget* parent = nullptr);

  // Opens a web address with the system's default handler; tests put their own here.
  using UrlOpener = std::function<void(const QUrl&)>;
  static void setUrlOpener(UrlOpener opener);
  static const UrlOpener& urlOpener();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setTexts();

  UiContext& _context;
  QLabel* _title;
  settings::LinkRow* _knowledgeBase;
  settings::LinkRow* _language;
  QLabel* _version;
};

}  // namespace lumora::ui
