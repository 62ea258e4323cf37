// The engine route's view of its launcher: the object that brings the local engine
// up to date, starts it and reports through ILauncherEventListener. The route owns
// it and destroys it to stop whatever it is doing; CEngineLauncher is the real
// one, tests give the route a scripted one.
#pragma once

#include <functional>
#include <memory>

class ILauncherEventListener;

class IEngineLauncher {
 public:
  virtual ~IEngineLauncher() = default;
  // Where the reports go; the listener is not owned. Reports begin only after
  // this call, from later turns of the worker loop.
  virtual void SetListener(ILauncherEventListener* listener) = 0;
};

// Makes a launcher that has begun its work; the route calls it once per launch.
using EngineLauncherFactory = std::function<std::unique_ptr<IEngineLauncher>()>;
