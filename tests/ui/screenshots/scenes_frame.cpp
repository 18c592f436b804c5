// Scenes of the page frame: the start state, settings, language, toasts and the demo screens.

#include "core/channel_provider.h"
#include "l10n/catalogue.h"
#include "scene.h"
#include "ui/demo_provider.h"
#include "ui/toast.h"
#include "ui/ui_context.h"

namespace lumora::ui::shots {
namespace {

void demo(SceneHost& host, DemoViewState view) {
  host.context->demo.demoActive = true;
  host.context->demo.setViewState(view);
}

LUMORA_SCENE("idle", [](SceneHost&) {});
LUMORA_SCENE("settings", [](SceneHost& host) { host.context->channel.presentSettingPage(); });
LUMORA_SCENE("language", [](SceneHost& host) { host.context->channel.presentLanguagePage(); });
LUMORA_SCENE("toasts", [](SceneHost& host) {
  host.context->channel.presentSettingPage();
  Toast::makeToast(QStringLiteral("Unstable network connection."));
  Toast::makeToast(l10n::S::current().toast_maximum_split_screen());
  Toast::makeToast(l10n::S::current().toast_enable_remote_screen());
});
LUMORA_SCENE("demo-select-role", [](SceneHost& host) { demo(host, DemoViewState::selectRole); });
LUMORA_SCENE("demo-present-start", [](SceneHost& host) { demo(host, DemoViewState::presentStart); });
LUMORA_SCENE("demo-remote-screen", [](SceneHost& host) { demo(host, DemoViewState::remoteScreen); });

}  // namespace
}  // namespace lumora::ui::shots
