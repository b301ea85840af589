// The application object: its title and icon, and the error box that every
// exception leaving an event handler ends in.
#pragma once

#include <QApplication>
#include <QSet>
#include <QString>

#include <exception>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    // Shows the error box for one failure: OK carries on, Cancel ends the
    // program with status 0. A failure while a box is open only prints its
    // message on stderr, once for each box.
    static void ShowException(QString message);

    // Runs a handler and ends what it throws in the error box. Every handler
    // is connected through it: no exception may unwind through Qt's frames,
    // since QtWidgets is built without exception support and, on 32-bit ARM,
    // the unwinder cannot pass them and terminates the program.
    template <typename Handler> static void Handle(Handler &&handler) noexcept {
        try {
            handler();
        } catch (const std::exception &error) {
            ShowException(QString::fromUtf8(error.what()));
        } catch (...) {
            ShowException(tr("Unknown error"));
        }
    }

    // A slot for connect() that runs object->*handler() through Handle().
    template <typename Object> static auto Handled(Object *object, void (Object::*handler)()) {
        return [object, handler] { Handle([&] { (object->*handler)(); }); };
    }

private:
    static bool boxOpen;
    static QSet<QString> saidUnderBox;
};
