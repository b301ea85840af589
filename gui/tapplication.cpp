#include "tapplication.h"

#include <QIcon>
#include <QMessageBox>
#include <QScopedValueRollback>

#include <cstdio>
#include <cstdlib>

bool TApplication::boxOpen = false;

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
    setApplicationDisplayName(QStringLiteral("Tessivo colour picker"));
    setDesktopFileName(QStringLiteral("tessivo_gui"));

    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/icons/tessivo-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
}

void TApplication::ShowException(QString message) {
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');

    // A second failure while the box waits for its answer: at 100 ms the demo
    // timer would otherwise stack boxes up.
    if (boxOpen) {
        std::fprintf(stderr, "tessivo_gui: %s\n", qUtf8Printable(message));
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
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
