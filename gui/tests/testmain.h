// A test main that runs the cases under the picker's own application object,
// so that errors end in its error box as they do in the program, with the
// demo timer ticking only when a case ticks it.
#pragma once

#include "tapplication.h"
#include "testsupport.h"

#include <QTest>

#define TESSIVO_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char *argv[]) {                                                             \
        TApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        ManualDemoTimer manualDemoTimer;                                                           \
        app.installEventFilter(&manualDemoTimer);                                                  \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
