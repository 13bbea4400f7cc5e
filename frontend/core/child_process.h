#pragma once

#include <QString>

#include <functional>

class QObject;
class QProcess;

// What every run object that owns a child process needs alike.

// Calls handler with the system's reason when proc cannot be started at all; Qt
// sends no finished signal then.
void onFailedToStart(QProcess *proc, QObject *context, std::function<void(const QString &reason)> handler);

// For the destructor of proc's owner: cuts proc off owner (a process killed by the
// owner's base destructor still emits finished) and ends and reaps a process that
// still runs, so that no child outlives its owner. The wait is bounded.
void endChildProcess(QProcess *proc, QObject *owner);
