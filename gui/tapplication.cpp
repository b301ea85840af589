#include "tapplication.h"

#include <QIcon>
#include <QMessageBox>
#include <QScopedValueRollback>

#include <cstdio>
#include <cstdlib>
#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
    setApplicationDisplayName(QStringLiteral("Tessivo colour picker"));
    setDesktopFileName(QStringLiteral("tessivo_gui"));

    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/icons/tessivo-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
    // Qt lets no exception through its event loop, so a handler's error ends here.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowException(tr("Unknown error"));
    }
    return false;
}

void TApplication::ShowException(QString message) {
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');

    // One box at a time: a timer at 100 ms would otherwise stack them up.
    if (boxOpen) {
        std::fprintf(stderr, "tessivo_gui: %s\n", qUtf8Printable(message));
        return;
    }
    const QScopedValueRollback<bool> open(boxOpen, true);

    QMessageBox box(QMessageBox::Critical, applicationDisplayName(), message,
                    QMessageBox::Ok | QMessageBox::Cancel, activeWindow());
    box.setInformativeText(tr("OK ignores the error and carries on; Cancel ends the program."));
    box.setDefaultButton(QMessageBox::Ok);
    if (box.exec() == QMessageBox::Cancel) {
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    }
}
