// Another process at a data directory: `data_directory_holder <dir> <role>` takes its lock, says
// "held", and keeps it until its input ends (or it is killed). With --idle it takes nothing and
// only waits the same way: a child started by a holder.
#include "platform/DataDirectoryLock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 2 && arguments != QStringList{QStringLiteral("--idle")})
        return 2;
    std::optional<quedra::DataDirectoryLock> lock;
    if (arguments.size() == 2) {
        lock.emplace(arguments.at(0), arguments.at(1));
        if (!lock->tryLock()) {
            std::fprintf(stderr, "%s\n", qPrintable(lock->errorString()));
            return 1;
        }
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
