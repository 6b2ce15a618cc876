#pragma once
// Start-up of the console: the program folder and its files, the first-start
// settings and the Initiation dialog, the in-memory defaults, then the main
// window until it closes.
#include <string>

#include "operations/console_state.h"

namespace base {
class Clock;
}
namespace plink {
class Bridge;
}
namespace ui {
class Host;
}

namespace console {

class CConsoleApp {
public:
    // `programFile` is the full path of the running program.
    CConsoleApp(ui::Host& host, plink::Bridge& bridge, const std::string& programFile);
    // An installed console: its files in `dataFolder`, MCUType.mcu and the manual
    // in `shareFolder` (both ending in the separator).
    CConsoleApp(ui::Host& host, plink::Bridge& bridge, const std::string& dataFolder,
                const std::string& shareFolder);

    // Prepares the folder and settings; true when the Initiation dialog was shown.
    bool Prepare();
    // Prepare(), then the main window modally. Returns false, so the program ends
    // when the main window closes.
    bool InitInstance();

    operations::ConsoleState& state() { return state_; }

private:
    ui::Host& host_;
    plink::Bridge& bridge_;
    operations::ConsoleState state_;
};

// The five settings of the first start, in their order, in one replace of the file.
// Not locked: EnsureSettingsFile is how programs create the file.
bool WriteFirstStartSettings(const std::string& settingsPath, std::string* why = nullptr);

enum class SettingsFile { Present, Created, Failed };
// Every program that needs the settings file makes it this way: when it can not be
// opened for reading and writing (missing: the first start), the first-start values
// are written under the file's lock. Created: they were written; Failed: they could
// not be (`why` says why: a link, a FIFO, a read-only file, a full disk, or another
// program holding the lock), and the file is as it was.
SettingsFile EnsureSettingsFile(const std::string& settingsPath, base::Clock& clock,
                                std::string* why = nullptr, bool* busy = nullptr);
// The page image file and the history log of `folder`, created empty when missing.
void CreateProgramFiles(const std::string& folder);

// The folder part of a program path, up to and including its last separator.
std::string FolderOf(const std::string& programFile);

}  // namespace console
