#include "child_process.h"

#include <QProcess>

namespace {

// A killed process is gone well within this; it only bounds a stuck kill.
constexpr int REAP_WAIT_MS = 1000;

} // namespace

void onFailedToStart(QProcess *proc, QObject *context, std::function<void(const QString &reason)> handler)
{
    QObject::connect(proc, &QProcess::errorOccurred, context,
                     [proc, handler = std::move(handler)](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             handler(proc->errorString());
                     });
}

void endChildProcess(QProcess *proc, QObject *owner)
{
    QObject::disconnect(proc, nullptr, owner, nullptr);
    if (proc->state() == QProcess::NotRunning)
        return;
    proc->kill();
    proc->waitForFinished(REAP_WAIT_MS);
}
