// Scenes of the page frame: settings, language and toasts. The connect and demo screens
// have scenes of their own beside their screens' other scenes.

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "scene.h"
#include "ui/toast.h"
#include "ui/ui_context.h"

namespace lumora::ui::shots {
namespace {


LUMORA_SCENE("settings", [](SceneHost& host) { host.context->channel.presentSettingPage(); });
LUMORA_SCENE("language", [](SceneHost& host) { host.context->channel.presentLanguagePage(); });
LUMORA_SCENE("toasts", [](SceneHost& host) {
  host.context->channel.presentSettingPage();
  Toast::makeToast(QStringLiteral("Unstable network connection."));
  Toast::makeToast(l10n::S::current().toast_maximum_split_screen());
  Toast::makeToast(l10n::S::current().toast_enable_remote_screen());
});

}  // namespace
}  // namespace lumora::ui::shots
