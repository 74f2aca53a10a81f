// The start-up floor: an application showing the skin in a bare frameless window.
#include "bench/SkinWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SkinWindow window;
    if (!window.hasSkin())
        return 1;
    window.show();
    return app.exec();
}
