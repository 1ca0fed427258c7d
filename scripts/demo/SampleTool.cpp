// A sample studio tool for the demo studio. The same small program sits in
// every sample bundle; it shows which tool and version it is, read from its
// own bundle's Info.plist, so a user sees an update or a rollback take effect.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString plistValue(const QByteArray& plist, const QString& key)
{
    const QRegularExpression pattern(
        QStringLiteral("<key>%1</key>\\s*<string>([^<]*)</string>").arg(QRegularExpression::escape(key)));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(plist));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QFile info(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Info.plist")));
    const QByteArray plist = info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray();
    const QString name = plistValue(plist, QStringLiteral("CFBundleName"));
    const QString version = plistValue(plist, QStringLiteral("CFBundleShortVersionString"));

    QWidget window;
    window.setObjectName(QStringLiteral("sampleTool"));
    window.setWindowTitle(name + QLatin1Char(' ') + version);
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(name + QLatin1Char(' ') + version);
    title->setTextFormat(Qt::PlainText);
    QFont big = title->font();
    big.setPointSize(big.pointSize() * 2);
    title->setFont(big);
    layout->addWidget(title);
    auto* note = new QLabel(QStringLiteral("A sample tool of the Zarvelline demo studio.\n"
                                           "Quit it to let a waiting silent update run."));
    note->setTextFormat(Qt::PlainText);
    layout->addWidget(note);
    auto* quit = new QPushButton(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    QObject::connect(quit, &QPushButton::clicked, &app, &QApplication::quit);
    layout->addWidget(quit);
    window.resize(360, 160);
    window.show();
    return app.exec();
}
