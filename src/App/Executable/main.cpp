#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QApplication::setOrganizationName(QStringLiteral("Tessary"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARY_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tessary"));
    window.setObjectName(QStringLiteral("mainWindow"));
    window.resize(1100, 640);
    window.show();
    return app.exec();
}
