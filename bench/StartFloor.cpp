// The start-up floor: an application showing the skin in a bare frameless window. With
// --text it also draws one caption in the window's bold face, which is what loading the font
// system costs on top.
#include "bench/SkinWindow.h"
#include "ui/Layout.h"

#include <QApplication>
#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SkinWindow window;
    if (!window.hasSkin())
        return 1;
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        QFont::insertSubstitution(QString::fromLatin1(Layout::kFontFamily),
                                  QStringLiteral("Liberation Sans"));
        QFont font(QString::fromLatin1(Layout::kFontFamily));
        font.setPixelSize(13);
        font.setBold(true);
        window.setFont(font);
        window.setCaption(QStringLiteral("Read Phone"));
    }
    window.show();
    return app.exec();
}
