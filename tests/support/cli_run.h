#pragma once
// Runs the real `tivaro` program of the build ($TIVARO_BUILD_DIR/cli/tivaro)
// with a pipe, not a terminal, on stdin, and collects its exit code and
// output. QtCore only; one call at a time per thread.

#include <QProcess>
#include <QStringList>
#include <functional>
#include <string>

namespace tivaro::test {

struct CliRun {
    int code = -1;  // -1: it crashed or did not end within 20 s
    std::string out, err;

    std::string Describe() const {
        return "exit " + std::to_string(code) + "\nstdout:\n" + out + "stderr:\n" + err;
    }
};

// The program of the build.
inline QString TivaroProgram() {
    using namespace Qt::StringLiterals;
    return qEnvironmentVariable("TIVARO_BUILD_DIR") + u"/cli/tivaro"_s;
}

// Waits for p to end (20 s at most) and collects its exit code and output.
inline CliRun Finish(QProcess& p) {
    CliRun r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        r.err = "tivaro did not end";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// inChild runs in the child before the program starts (a resource limit, a
// redirection).
inline CliRun Tivaro(const QStringList& args, const std::function<void()>& inChild = {}) {
    QProcess p;
    if (inChild) p.setChildProcessModifier(inChild);
    p.start(TivaroProgram(), args);
    p.closeWriteChannel();
    return Finish(p);
}

// input goes to its stdin, which then ends.
inline CliRun TivaroWithInput(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(TivaroProgram(), args);
    p.write(input);
    p.closeWriteChannel();
    return Finish(p);
}

}  // namespace tivaro::test
