// The yardstick of the app's start-up: the least a Qt 6 Widgets program of the app's outline
// does. A tray icon, a window of 40 label rows that it shows, and a local socket server that
// answers every request line with one line. The app bench starts it the way it starts the app
// and measures both the same way.
//
//   lumaren-yardstick <socket path>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap badge(22, 22);
    badge.fill(Qt::black);
    QSystemTrayIcon tray{QIcon(badge)};
    tray.show();

    QWidget window;
    auto* rows = new QVBoxLayout(&window);
    for (int i = 1; i <= 40; ++i) rows->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)));
    window.show();

    QLocalServer server;
    QLocalServer::removeServer(path);
    if (!server.listen(path)) return 1;
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                if (!socket->canReadLine()) return;
                socket->readLine();
                socket->write("{\"ok\":true}\n");
                socket->disconnectFromServer();
            });
        }
    });
    return QApplication::exec();
}
