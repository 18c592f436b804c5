#pragma once

#include <QObject>

namespace lumora::ui {

enum class DemoViewState { off, selectRole, presentStart, remoteScreen };

// The hidden demo mode: while active, sample screens replace the real ones.
class DemoProvider : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Written together with setViewState, whose notification covers both.
  bool demoActive = false;
  DemoViewState demoView() const { return _demoView; }
  void setViewState(DemoViewState value) {
    _demoView = value;
    emit changed();
  }

 signals:
  void changed();

 private:
  DemoViewState _demoView = DemoViewState::off;
};

}  // namespace lumora::ui
