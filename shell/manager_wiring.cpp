// The manager program: TForm1 and TForm2 wired as the shell runs them.
#include <cstdint>
#include <exception>
#include <memory>

#include "UnitMain/manager_window.h"
#include "UnitModul/setup_dialog.h"
#include "shell/application.h"
#include "widgets/confirm_dialog.h"
#include "widgets/fonts.h"
#include "widgets/window_frame.h"

namespace tivaro {

namespace {

// Both windows are fixed in size, ask for a border and a title only and offer
// moving alone: no close box, "Close" is the manager's own way out. A window
// manager that sends a close request all the same has the manager window end
// the program as "Close" does; the setup dialog ignores one.
constexpr std::uint32_t kFunctions = kMotifFunctionMove;
constexpr std::uint32_t kDecorations = kMotifDecorationBorder | kMotifDecorationTitle;

// Owns both windows and the confirmation the dialog asks through. The members
// are destroyed in reverse order: Form2 before Form1, the confirmation last.
// Form2 is not needed before the manager window shows; it is built in the
// event loop's first turn, so that its building does not delay the window.
class ManagerForms final : public ShellForms {
public:
    explicit ManagerForms(Application& app) : m_app(app), m_form1(app.CreateForm<TForm1>()) {
        m_form1->setObjectName(QStringLiteral("Form1"));
        KeepMotifHints(*m_form1, kFunctions, kDecorations);
        QMetaObject::invokeMethod(
            m_form1.get(), [this] { buildDialog(); }, Qt::QueuedConnection);
    }
    ~ManagerForms() override { DestroyDialog(); }

    QWidget* MainForm() const override { return m_form1.get(); }
    void StopTransport() override { m_form1->Shutdown(); }
    void DestroyDialog() override {
        m_dialogGone = true;
        m_form1->SetSetupDialog(nullptr);
        m_form2.reset();
    }

private:
    void buildDialog() {
        if (m_dialogGone) return;
        m_form2 = m_app.CreateForm<TForm2>(*m_form1, m_confirmation);
        m_form2->setObjectName(QStringLiteral("Form2"));
        KeepMotifHints(*m_form2, kFunctions, kDecorations);
        m_form1->SetSetupDialog(m_form2.get());
    }

    Application& m_app;
    DialogConfirmation m_confirmation;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm2> m_form2;
    bool m_dialogGone = false;
};

}  // namespace

std::unique_ptr<ShellForms> CreateManagerForms(Application& app) {
    InstallFonts();
    return std::make_unique<ManagerForms>(app);
}

int RunManager(int argc, char** argv) {
    std::unique_ptr<Application> app;
    try {
        app = std::make_unique<Application>(argc, argv);
        app->Initialize();
        return app->Run(CreateManagerForms);
    } catch (const std::exception& e) {
        return Application::LastResort(
            e, app ? app->ProgramPath() : QString::fromLocal8Bit(argc > 0 ? argv[0] : ""));
    }
}

}  // namespace tivaro
