#include "tapplication.h"
#include "tessivo.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] = R"(Usage: tessivo_gui [--help | --version]
The colour picker of the Tessivo LED board: a click on one of the 27
colours shows it on the LED; Demo Mode runs colour sequences or shows the
processor load.

Keys: the arrows move among the colours, Space or Enter shows the one with
the focus, Tab moves on to the buttons; Escape or Ctrl+Q quits. The LED
keeps its last colour.

It writes /dev/tessivo, the tessivo driver's device, and needs a display.
Qt's own options, such as -platform and -display, are taken as well.
)";

bool named(const char *arg, const char *shortName, const char *longName) {
    return std::strcmp(arg, shortName) == 0 || std::strcmp(arg, longName) == 0;
}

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

void hold(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type != QtFatalMsg) {
        held.append({type, context.file, context.function, context.category, context.line, text});
        return;
    }
    QByteArrayList settings;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            settings << name + QByteArray("=\"") + qgetenv(name) + '"';
    if (settings.isEmpty())
        std::fprintf(stderr,
                     "tessivo_gui: cannot open the window: no display (DISPLAY is not set)\n");
    else
        std::fprintf(stderr, "tessivo_gui: cannot open the window on the display (%s)\n",
                     settings.join(", ").constData());
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace

int main(int argc, char *argv[]) {
    // Answered on the terminal, with no display needed.
    for (int i = 1; i < argc; ++i) {
        if (named(argv[i], "-h", "--help")) {
            std::fputs(kUsage, stdout);
            return EXIT_SUCCESS;
        }
        if (named(argv[i], "-V", "--version")) {
            std::printf("tessivo_gui %s\n", TESSIVO_VERSION);
            return EXIT_SUCCESS;
        }
    }

    const QtMessageHandler qtHandler = qInstallMessageHandler(hold);
    TApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    const auto text = [](const QByteArray &bytes) {
        return bytes.isNull() ? nullptr : bytes.constData();
    };
    for (const HeldMessage &m : held)
        qtHandler(m.type,
                  QMessageLogContext(text(m.file), m.line, text(m.function), text(m.category)),
                  m.text);
    held.clear();

    TfrmColours frmColours;
    frmColours.show();
    return app.exec();
}
