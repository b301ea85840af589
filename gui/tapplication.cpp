#include "tapplication.h"

#include "error.h"
#include "escape.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QIcon>
#include <QList>
#include <QMessageBox>
#include <QScopedValueRollback>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt prints a page of advice and aborts. While the
// application object starts, Qt's messages are held back: a fatal one
// becomes one line and exit status 1, the others are passed on afterwards
// as they came.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
QList<HeldMessage> held;
QtMessageHandler qtHandler;

void hold(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type != QtFatalMsg) {
        held.append({type, context.file, context.function, context.category, context.line, text});
        return;
    }
    QByteArrayList settings;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            settings << name + QByteArray("=") +
                            tessivo::quoted(qgetenv(name).toStdString()).c_str();
    // as every program of the tree fails: one line, the status the error has
    const int status = tessivo::reportFailure(
        stderr, "tessivo_gui",
        tessivo::Error(settings.isEmpty()
                           ? "cannot open the window: no display (DISPLAY is not set)"
                           : "cannot open the window on the display (" +
                                 settings.join(", ").toStdString() + ")"));
    std::fflush(nullptr);
    std::_Exit(status);
}

// Before QApplication's constructor: the argument it is handed.
int &holdingMessages(int &argc) {
    qtHandler = qInstallMessageHandler(hold);
    return argc;
}

void passOnHeldMessages() {
    qInstallMessageHandler(qtHandler);
    const auto text = [](const QByteArray &bytes) {
        return bytes.isNull() ? nullptr : bytes.constData();
    };
    for (const HeldMessage &m : held)
        qtHandler(m.type,
                  QMessageLogContext(text(m.file), m.line, text(m.function), text(m.category)),
                  m.text);
    held.clear();
}

} // namespace

bool TApplication::boxOpen = false;
QSet<QString> TApplication::saidUnderBox;

TApplication::TApplication(int &argc, char **argv) : QApplication(holdingMessages(argc), argv) {
    passOnHeldMessages();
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
