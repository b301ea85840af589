// The shipped program's start-up, with a first-paint reporter added.
#include "firstpaint.h"

#include "tapplication.h"
#include "tessivo.h"

int main(int argc, char *argv[]) {
    TApplication app(argc, argv);
    TfrmColours frmColours;
    FirstPaintReporter reporter(&frmColours);
    frmColours.show();
    return app.exec();
}
