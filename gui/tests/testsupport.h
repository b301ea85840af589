// Fixtures shared by the picker's tests: a recorder of the writes that reach
// one file, a watcher that answers the error box, a process holding a lock,
// and helpers that drive the window the way its events would.
#pragma once

#include <QByteArrayList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include <sys/types.h>

class TfrmColours;
class QWidget;

// Every write() system call made on the file at the path (matched by device
// and inode, so any descriptor counts), in order, with the bytes passed.
class WriteSpy {
public:
    explicit WriteSpy(const QString &path);
    ~WriteSpy();
    WriteSpy(const WriteSpy &) = delete;
    WriteSpy &operator=(const WriteSpy &) = delete;

    QByteArrayList writes() const;
    void clear();
};

// Answers each error box that opens while the event loop runs, after noting
// its title and text and running whileOpen.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok);

    int shown = 0;
    QString title;
    QString text;
    std::function<void()> whileOpen;

private:
    void poll();

    QTimer timer;
    QMessageBox::StandardButton answer;
};

// Another process holding an exclusive flock on the path until release().
class LockHolder {
public:
    explicit LockHolder(const QString &path);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool locked() const { return held; }
    void release();

private:
    pid_t pid = -1;
    int releaseFd = -1;
    bool held = false;
};

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &content);

// One tick of the running demo timer, delivered through the application as
// the event loop would deliver it. False if the timer is not running.
bool tick(TfrmColours &window);

// Installed on the application, it holds back every timer event of a demo
// timer that tick() does not deliver: a case meets only the ticks it makes,
// however long it takes.
class ManualDemoTimer : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// A left click on the named child, as the mouse would make it.
void clickChild(QWidget &window, const QString &name);
