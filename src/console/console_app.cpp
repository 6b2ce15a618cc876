#include "console/console_app.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/ini_file.h"
#include "console/init_dlg.h"
#include "console/main_dlg.h"
#include "formats/page_image.h"
#include "operations/settings.h"
#include "ui/host.h"

namespace console {

std::string FolderOf(const std::string& programFile) {
    const size_t slash = programFile.find_last_of('/');
    return slash == std::string::npos ? std::string() : programFile.substr(0, slash + 1);
}

namespace {

// Creates an empty file when none can be opened for reading. Failures are not
// reported here: the operations that need the file report their own.
// O_EXCL: a symbolic link (even a dangling one) in the file's place is left as it
// is, never followed to create a file elsewhere.
void CreateIfMissing(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) ::close(fd);
}

}  // namespace

CConsoleApp::CConsoleApp(ui::Host& host, plink::Bridge& bridge, const std::string& programFile)
    : host_(host), bridge_(bridge) {
    state_.ProgramFolder = FolderOf(programFile);
}

CConsoleApp::CConsoleApp(ui::Host& host, plink::Bridge& bridge, const std::string& dataFolder,
                         const std::string& shareFolder)
    : host_(host), bridge_(bridge) {
    state_.ProgramFolder = dataFolder;
    state_.ShareFolder = shareFolder;
}

bool WriteFirstStartSettings(const std::string& settingsPath, std::string* why) {
    const base::ProfileEntry entries[] = {
        {operations::kLogSection, operations::kAutoSaveLog, "1"},
        {operations::kLogSection, operations::kAutoSaveId, "1"},
        {operations::kProgrammerSection, operations::kProductNumber, "Not select"},
        {operations::kProgrammerSection, operations::kIdCodeKey, "FFFFFFFFFFFFFF"},
        {operations::kProgrammerSection, operations::kPowerSet, "00"},
    };
    return base::WriteProfileStrings(settingsPath, entries, why);
}

SettingsFile EnsureSettingsFile(const std::string& settingsPath, base::Clock& clock,
                                std::string* why, bool* busy) {
    if (base::CanOpenForReadWrite(settingsPath)) return SettingsFile::Present;
    base::FileLock lock;
    if (!lock.Lock(settingsPath, clock, base::kProfileLockPatience, why, busy))
        return SettingsFile::Failed;
    // Looked at again under the lock: another program may have made the file (and
    // changed it) meanwhile, and its values must not be reset.
    if (base::CanOpenForReadWrite(settingsPath)) return SettingsFile::Present;
    return WriteFirstStartSettings(settingsPath, why) ? SettingsFile::Created
                                                      : SettingsFile::Failed;
}

void CreateProgramFiles(const std::string& folder) {
    // Both hold ID codes, which unlock the targets' flash: owner only.
    CreateIfMissing(folder + operations::kPageImageFile, 0600);
    // What a conversion killed before its end left; one running now keeps its own.
    formats::RemoveStalePageImageTemporaries(folder + operations::kPageImageFile);
    CreateIfMissing(folder + operations::kHistoryLogFile, 0600);
}

bool CConsoleApp::Prepare() {
    bool initiated = false;
    const std::string settings = state_.PathOf(operations::kSettingsFile);
    std::string why;
    bool busy = false;
    if (EnsureSettingsFile(settings, host_.clock(), &why, &busy) != SettingsFile::Present) {
        if (busy) {
            host_.MessageBox(
                base::ErrorBox(std::string(operations::kCanNotSaveSettings) + "\n" + why));
        }
        // First start, or a settings file that can not be written (it stays as it
        // was): the operator is asked.
        CInitDlg init(host_, settings);
        init.DoModal();
        initiated = true;
    }
    CreateProgramFiles(state_.ProgramFolder);

    state_.link.IdCode.fill(0xFF);
    state_.link.PowerSetting = 0x00;
    state_.OfflineMode = false;
    state_.CurrentProgrammer = plink::kNoHandle;
    state_.link.SelectedProduct.clear();
    return initiated;
}

bool CConsoleApp::InitInstance() {
    Prepare();
    CMainDlg main(host_, bridge_, state_);
    main.DoModal();
    return false;
}

}  // namespace console
