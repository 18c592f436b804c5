#pragma once

// The screenshot tool renders every scene in every language and at two scale
// factors. A scene puts a freshly started app (its real window, state holders and
// screens) into one state; the tool then lets the events settle and grabs the window.
// Each screen's file of scenes registers its own with LUMORA_SCENE.

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace lumora::core {
class ChannelProvider;
}

namespace lumora::ui {
class UiContext;
}

namespace lumora::ui::shots {

struct SceneHost {
  QWidget* window = nullptr;  // the main window, at the start-up size
  UiContext* context = nullptr;
  // What the shot is made of, when it is more than the window (a menu over it).
  std::function<QPixmap()> grab;
};

struct Scene {
  QString name;  // file name without extension, e.g. "connect-history"
  std::function<void(SceneHost&)> setUp;
};

std::vector<Scene>& scenes();

struct SceneRegistrar {
  SceneRegistrar(QString name, std::function<void(SceneHost&)> setUp) {
    scenes().push_back(Scene{std::move(name), std::move(setUp)});
  }
};

}  // namespace lumora::ui::shots

#define LUMORA_SCENE_CONCAT2(a, b) a##b
#define LUMORA_SCENE_CONCAT(a, b) LUMORA_SCENE_CONCAT2(a, b)
#define LUMORA_SCENE(name, body) \
  static ::lumora::ui::shots::SceneRegistrar LUMORA_SCENE_CONCAT(sceneRegistrar_, __LINE__)(name, body)
