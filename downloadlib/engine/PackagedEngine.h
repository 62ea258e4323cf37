// The engine a package installs beside the programs (the packaged-engine
// setting), read-only and shared by every user, and how it becomes a player's
// engine: the engine route runs the engine in the player's own engine folder,
// where updates replace it, so the packaged one is copied there first.
//
// Any thread; the copy blocks for as long as writing the engine takes.
#pragma once

// True when the engine folder holds an engine or the packaged engine is there:
// then the engine route has an engine to start even without an update manifest.
bool EngineInstalledOrPackaged();

// Copies the packaged engine into the engine folder when the folder holds no
// engine, or, without an update manifest, when the folder's engine has another
// version than the packaged one (a newer package brings a newer engine, and no
// manifest would). The packaged engine must be a regular file under its own
// name, not a link; the copy is written beside the engine under a temporary
// name and renamed into place, executable for its owner. Logs
// "[MeshloadLib] Packaged Engine Installed" or
// "[MeshloadLib] Packaged Engine Install Fail"; nothing when there is nothing to
// do. True when the folder holds an engine afterwards.
bool InstallPackagedEngine();
