// The launcher the library's engine route is built with.
//
// MERGE SEAM: on this branch the real launcher (CEngineLauncher) is not built
// yet, so MakeEngineLauncher returns one that reports OnEngineUpdateFailed on
// the next turn of the worker loop: the engine route gives up at once and every
// job runs on the direct route. Replace its body by the real launcher.
#pragma once

#include <memory>

#include "downloadlib/engine/IEngineLauncher.h"

// A launcher that has begun its work. Worker thread, under the library lock.
std::unique_ptr<IEngineLauncher> MakeEngineLauncher();
