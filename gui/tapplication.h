// The application object: its title and icon, and the error box that every
// exception leaving an event handler ends in.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Shows the error box for one failure: OK carries on, Cancel ends the
    // program with status 0.
    void ShowException(QString message);

private:
    bool boxOpen = false;
};
