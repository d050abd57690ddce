// The placement store hooked into a real top-level widget on a virtual
// 1920 x 1080 screen (offscreen platform with a screen layout file).
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "core/command_boundary.h"
#include "shell/registry_file.h"
#include "shell/widget_placement.h"

using namespace tivaro;
using namespace Qt::StringLiterals;

namespace {

// A main window that notes where it stood when its own show handler ran.
class Form : public QWidget {
public:
    // The object name matters: the stored section in writeFile and the expected store error both
    // end in Form1, so placement is filed under this name. The fixed 400 x 300 size is what the
    // restore check compares against.
    Form() {
        setObjectName("Form1");
        setFixedSize(400, 300);
    }
    // The -999 sentinel tells "the show handler never ran" apart from any position a real show
    // could record.
    QPoint posAtShow{-999, -999};
    int shows = 0;
    bool refuseClose = false;
    bool failShow = false;

protected:
    // Records the frame corner at the moment the handler runs, so a test can tell whether the hook
    // had already moved the window. When failShow is set it then throws, to exercise the error
    // route out of a show handler.
    void showEvent(QShowEvent*) override {
        ++shows;
        posAtShow = frameGeometry().topLeft();
        if (failShow) throw std::runtime_error("Socket konnte nicht gebunden werden.");
    }
    // Ignoring the event makes QWidget::close() return false and keeps the window visible.
    void closeEvent(QCloseEvent* e) override {
        if (refuseClose) e->ignore();
    }
};

// Counts the shows and closes a window's filters pass on to it.
class EventCounter : public QObject {
public:
    int shows = 0;
    int closes = 0;

protected:
    // Adding the bool adds 0 or 1. Returning false passes the event on to later filters and to the
    // window.
    bool eventFilter(QObject*, QEvent* event) override {
        shows += event->type() == QEvent::Show;
        closes += event->type() == QEvent::Close;
        return false;
    }
};

// Yields an empty array when the file cannot be opened, so a later contains() check fails instead
// of aborting the run.
QByteArray fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestPlacement : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Every test uses this one path inside the temporary directory; init() deletes it before each
    // test.
    QString file() const { return m_dir.filePath(u"KOVELA.reg"_s); }

    // Writes the export header and the Form1 section header, then the caller's value lines.
    // QVERIFY in a void helper only returns from the helper, so the calling test goes on.
    void writeFile(const QByteArray& values) {
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\dornik\\KOVELA\\Form1]\n" +
            values);
    }

private slots:
    // Removing the file gives each test a first run with nothing stored, which the "file does not
    // exist" checks rely on.
    void init() { QFile::remove(file()); }

    // Worked case: with a 1920 x 1080 work area and a 400 x 300 frame, the expected first-run
    // corner is ((1920-400)/2, (1080-300)/2) = (760, 390).
    void firstRunCentresOnTheWorkAreaThenReopensWhereLeft() {
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(QGuiApplication::primaryScreen()->virtualSize(), QSize(1920, 1080));
        {
            RegistryFileStorage store(file());
            Form form;
            FormPlacementHook hook(form, &store);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            const QSize outer = form.frameGeometry().size();
            QCOMPARE(form.frameGeometry().topLeft(),
                     QPoint((work.width() - outer.width()) / 2, (work.height() - outer.height()) / 2));
            form.move(100, 50);
            // QTRY_COMPARE polls, because a move may only take effect after the event loop has
            // run.
            QTRY_COMPARE(form.frameGeometry().topLeft(), QPoint(100, 50));
            QVERIFY(form.close());
            // After the close, the test calls DestroyStep itself and then expects the storage to
            // report that it saved.
            hook.DestroyStep();
            QVERIFY(hook.Storage().Saved());
        }
        const QByteArray text = fileText(file());
        // NormPos is matched only up to "100,50,", so only the position is checked and the
        // remaining fields may hold anything. The "(1920x1080)" variants are the entries tied to
        // this screen size. PixelsPerInch is hex 60, that is 96, the layout's logical dpi.
        for (const char* expected :
             {R"x("FormVersion"=dword:00000000)x", R"x("ShowCmd"=dword:00000001)x",
              R"x("PixelsPerInch"=dword:00000060)x", R"x("NormPos"="100,50,)x",
              R"x("NormPos(1920x1080)"="100,50,)x", R"x("MinMaxPos"=")x", R"x("MinMaxPos(1920x1080)"=")x"})
            QVERIFY2(text.contains(expected), expected);

        // A fresh store over the same file stands for a second program start.
        RegistryFileStorage store(file());
        Form again;
        FormPlacementHook hook(again, &store);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.posAtShow, QPoint(100, 50));  // restored before the window's own show handler
        QCOMPARE(again.frameGeometry().topLeft(), QPoint(100, 50));
        QCOMPARE(again.size(), QSize(400, 300));
        // A second show of the same window must neither re-centre it nor move it again.
        again.hide();
        again.show();
        QCOMPARE(again.shows, 2);
        QCOMPARE(again.frameGeometry().topLeft(), QPoint(100, 50));
    }

    // A filter installed on the window before the hook (the Motif-hints keeper
    // is one) sees every show and close once, as the window itself does.
    void filtersInstalledBeforeTheHookSeeEveryShowAndClose() {
        // The filter is installed before the hook is constructed, so the hook's own handling must
        // not swallow events meant for filters that came earlier.
        RegistryFileStorage store(file());
        Form form;
        EventCounter earlier;
        form.installEventFilter(&earlier);
        FormPlacementHook hook(form, &store);
        form.show();
        form.hide();
        form.show();
        QVERIFY(form.close());
        QCOMPARE(earlier.shows, 2);
        QCOMPARE(earlier.closes, 1);
        QCOMPARE(form.shows, 2);
        // A plain close() is enough to write the file here; DestroyStep is not called.
        QVERIFY(QFile::exists(file()));
    }

    void storedMinimisedStateMinimisesRightAfterStart() {
        // ShowCmd 2 is the stored state that this test expects to come back as minimised.
        writeFile(
            "\"ShowCmd\"=dword:00000002\n\"NormPos\"=\"200,100,0,0\"\n\"PixelsPerInch\"=dword:00000060\n");
        RegistryFileStorage store(file());
        Form form;
        FormPlacementHook hook(form, &store);
        form.show();
        // The window is shown normally first. Minimising happens later, hence the QTRY_VERIFY
        // below.
        QVERIFY(form.isVisible());
        QTRY_VERIFY(form.isMinimized());
        // Leaving the minimised state must put the window at the stored 200,100.
        form.showNormal();
        QCOMPARE(form.frameGeometry().topLeft(), QPoint(200, 100));
    }

    void positionBeyondTheScreenIsCentred() {
        // 1700 + 400 = 2100 exceeds the 1920-wide screen, so the stored spot is rejected and the
        // window is centred at (1920-400)/2 = 760 instead.
        writeFile("\"NormPos\"=\"1700,900,0,0\"\n\"PixelsPerInch\"=dword:00000060\n");
        RegistryFileStorage store(file());
        Form form;
        FormPlacementHook hook(form, &store);
        form.show();
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(form.frameGeometry().left(), (work.width() - form.frameGeometry().width()) / 2);
    }

    // A refused close must neither call the closed handler nor write the file. The later accepted
    // close does both, exactly once.
    void refusedCloseStoresNothing() {
        RegistryFileStorage store(file());
        Form form;
        FormPlacementHook hook(form, &store);
        int closed = 0;
        hook.SetClosedHandler([&] { ++closed; });
        form.show();
        form.refuseClose = true;
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QCOMPARE(closed, 0);
        QVERIFY(!QFile::exists(file()));
        form.refuseClose = false;
        QVERIFY(form.close());
        QCOMPARE(closed, 1);
        QVERIFY(QFile::exists(file()));
    }

    // The exception thrown in Form::showEvent must reach the error display, and placement must
    // still have centred the window.
    void errorInTheShowHandlerIsShownAndTheWindowStillOpens() {
        QStringList shown;
        SetErrorDisplay([&](const std::exception& e) { shown << QString::fromUtf8(e.what()); });
        RegistryFileStorage store(file());
        Form form;
        form.failShow = true;
        FormPlacementHook hook(form, &store);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(shown, QStringList{u"Socket konnte nicht gebunden werden."_s});
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(form.frameGeometry().left(), (work.width() - form.frameGeometry().width()) / 2);
        // Resetting the display matters: the lambda captures the local list by reference, and a
        // later error would otherwise write into a dead object.
        SetErrorDisplay({});
    }

    void storeErrorAtCloseIsShownAndTheCloseGoesOn() {
        QStringList shown;
        SetErrorDisplay([&](const std::exception& e) { shown << QString::fromUtf8(e.what()); });
        // A regular file named "blocker" takes the place of a directory, so "blocker/…" can never
        // be created and the store's write fails at close.
        QFile blocker(m_dir.filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RegistryFileStorage store(m_dir.filePath(u"blocker/KOVELA.reg"_s));
        Form form;
        FormPlacementHook hook(form, &store);
        form.show();
        // The store error must not stop the close; close() still returns true and the window is
        // hidden.
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QCOMPARE(
            shown,
            QStringList{
                u"Unable to open key \"HKEY_CURRENT_USER\\Software\\dornik\\KOVELA\\Form1\" for write"_s});
        SetErrorDisplay({});
    }
};

int main(int argc, char** argv) {
    // One 1920 x 1080 screen at 96 dpi, unless the run asks for another platform.
    QTemporaryDir layoutDir;
    // qEnvironmentVariable returns the default "offscreen" when the variable is unset, so an unset
    // platform also gets the layout file.
    if (qEnvironmentVariable("QT_QPA_PLATFORM", u"offscreen"_s) == u"offscreen"_s) {
        const QString layout = layoutDir.filePath(u"screens.json"_s);
        QFile f(layout);
        // If the layout cannot be written, the platform is still pointed at the path and the 1920
        // x 1080 check in the first test will fail.
        if (f.open(QIODevice::WriteOnly))
            f.write(
                R"({"screens":[{"name":"A","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        f.close();
        // This must be set before QApplication is constructed, since the platform plugin is chosen
        // during construction. layoutDir lives until main returns, so the file outlasts the
        // application.
        qputenv("QT_QPA_PLATFORM", (u"offscreen:configfile="_s + layout).toLocal8Bit());
    }
    QApplication app(argc, argv);
    TestPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
