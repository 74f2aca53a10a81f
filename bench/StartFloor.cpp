// The start-up floor: the simplest application that paints the window's first frame, the skin,
// the captions and the intro text in the same faces, with one painter in one plain widget.
#include "bench/StartFrame.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    StartFrame window;
    if (!window.hasSkin())
        return 1;
    window.show();
    return app.exec();
}
