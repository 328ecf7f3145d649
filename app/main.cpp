/*
 * Starts the Qt application with translated Qt texts and builds the Program under guarded(). If
 * building it fails, the program returns 1 without entering the event loop.
 */
#include "app/Program.h"
#include "app/u_fMenuImportFactCMarvo.h"
#include "widgets/ErrorBox.h"
#include "widgets/QtTexts.h"

#include <QApplication>
#include <memory>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QtTexts qtTexts{QLocale()};
    QApplication::installTranslator(&qtTexts);
    std::unique_ptr<Program> program;
    const bool started = guarded([&program] {
        program = std::make_unique<Program>();
        program->fMenuImportFactCMarvo().show();
    });
    const int exitCode = started ? QApplication::exec() : 1;
    // The windows are destroyed here, while the QApplication and the translator still exist.
    program.reset();
    return exitCode;
}
