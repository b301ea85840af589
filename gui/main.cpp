/*
 * Shows the colour window and runs its events; widgets need the application constructed first.
 */
#include "tapplication.h"
#include "tessivo.h"

int main(int argc, char *argv[]) {
    TApplication app(argc, argv);
    TfrmColours frmColours;
    frmColours.show();
    return app.exec();
}
