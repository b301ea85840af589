#include "tapplication.h"

#include <QIcon>
#include <QMessageBox>
#include <QScopedValueRollback>

#include <cstdio>
#include <cstdlib>

bool TApplication::boxOpen = false;
QSet<QString> TApplication::saidUnderBox;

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

    // A failure while the box waits for its answer, as the demo timer makes
    // one at every tick: a second box would stack on the first, and ending
    // the program would report a failure as success. The box stays the
    // user's to answer; each new message goes to stderr, once.
    if (boxOpen) {
        if (!saidUnderBox.contains(message)) {
            saidUnderBox.insert(message);
            std::fprintf(stderr, "tessivo_gui: %s\n", qUtf8Printable(message));
        }
        return;
    }
    const QScopedValueRollback<bool> open(boxOpen, true);
    saidUnderBox.clear();

    QMessageBox box(QMessageBox::Critical, applicationDisplayName(), message,
                    QMessageBox::Ok | QMessageBox::Cancel, activeWindow());
    box.setInformativeText(tr("OK ignores the error and carries on; Cancel ends the program."));
    box.setDefaultButton(QMessageBox::Ok);
    if (box.exec() == QMessageBox::Cancel) {
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    }
}
