// The baseline of bench_startup: a bare Qt window of the manager window's size
// (745 x 481) with two tables and a few buttons, shown at once. Nothing else:
// no fonts of its own, no image, no guard, no listener, no stored placement.
#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(u"bare window"_s);
    window.setFixedSize(745, 481);
    auto* units = new QTableWidget(1, 3, &window);
    units->setGeometry(9, 201, 273, 273);
    auto* log = new QTableWidget(1, 4, &window);
    log->setGeometry(288, 200, 449, 274);
    const struct {
        const char* text;
        QRect geometry;
    } buttons[] = {{"Broadcast TIVARO", {304, 30, 121, 27}},
                   {"clear Log", {657, 173, 80, 21}},
                   {"Set all TIVARO Units in same Network Segment", {304, 88, 281, 27}},
                   {"Close", {632, 8, 105, 33}}};
    for (const auto& b : buttons)
        (new QPushButton(QString::fromUtf8(b.text), &window))->setGeometry(b.geometry);
    window.show();
    return app.exec();
}
