// Where the server keeps its files: the folder selectors of GetFolder, the
// names of the "ZUV Files" layout, and LocateServerFolders, which finds the
// extension's own library and the folder that holds "ZUV Files" (beside the
// library, or the folder named by ZUV_HOME). Any thread may call these.
#pragma once

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "support/zuv_file_spec.h"
#include "support/zuv_folder_spec.h"

namespace zuv {

// Folder selectors (memory order).
constexpr FourCharCode kRootFolder = MemoryOrderCode("Root");
constexpr FourCharCode kModulesFolder = MemoryOrderCode("Modu");
constexpr FourCharCode kDataFolder = MemoryOrderCode("Data");
constexpr FourCharCode kLogsFolder = MemoryOrderCode("Logs");
constexpr FourCharCode kLocalizationFolder = MemoryOrderCode("Locl");

// The layout inside the extension folder.
inline constexpr const char* kZUVFilesFolderName = "ZUV Files";
inline constexpr const char* kModulesFolderName = "Modules";
inline constexpr const char* kDataFolderName = "Data";
inline constexpr const char* kLogsFolderName = "Logs";
inline constexpr const char* kLocalizationFolderName = "Localization";

// The environment variable that names the folder holding "ZUV Files" in
// place of the library's own folder.
inline constexpr const char* kHomeVariable = "ZUV_HOME";

// The environment variable that names the folder of the standard modules.
inline constexpr const char* kStandardModulesVariable = "ZUV_STANDARD_MODULES";
// Where the standard modules are looked for beside the extension library:
// an installation (/usr/lib/zuv/zuv.so with /usr/lib/zuv/modules/), then the
// build tree (build/host/zuv.so with build/stdmodules/).
inline constexpr const char* kInstalledModulesFolderName = "modules";
inline constexpr const char* kBuiltModulesFolderName = "../stdmodules";

// The name of a sub-folder of "ZUV Files" for a selector, or null for
// kRootFolder and every code outside the table.
const char* GetSubfolderName(FourCharCode code);

// A folder of the server's layout that cannot be made or used. The
// description names the folder, the operation that failed and the system's
// reason, for example: cannot create the folder "/srv/zuv/ZUV Files":
// Permission denied.
class ServerFolderFailure : public ZUVException {
 public:
  explicit ServerFolderFailure(const ZUVString& description) : description_(description) {}
  ZUVString GetDescription() const override { return description_; }

 private:
  ZUVString description_;
};

// Makes sure path (ending in "/" or not) is a folder the server can use:
// creates it when missing (its parent must exist) and checks that it can be
// listed and entered and, when writable is true, written. *created tells
// whether this call made it. Throws ServerFolderFailure otherwise.
void PrepareServerFolder(const ZUVString& path, bool* created = nullptr, bool writable = true);

// Everything the server needs to know about where it lives.
struct ServerLocation {
  ZUVFileSpecification libraryFile;       // the extension's own library
  ZUVFolderSpecification extensionFolder; // holds "ZUV Files"
  ZUVFolderSpecification logsFolder;      // <extension folder>/ZUV Files/Logs/
};

// The absolute path of the library (or program) that holds this code, found
// with dladdr on one of its own functions. False if the system cannot tell.
bool FindOwnLibraryPath(ZUVString* path);

// The folder of the standard modules for the library at libraryPath:
// ZUV_STANDARD_MODULES when it is set (set but empty: none), else the first
// existing folder of kInstalledModulesFolderName and kBuiltModulesFolderName
// in the library's folder. Ends with "/"; empty when there is none.
ZUVString FindStandardModulesFolder(const ZUVString& libraryPath);

// Builds the location: the library file, the extension folder (ZUV_HOME when
// set and not empty, made absolute; else the library's folder), and the logs
// folder. Creates the extension folder if it is missing. False when the
// library path is unknown or the extension folder is not a folder afterwards;
// then *failure (when given) says what failed and why.
bool LocateServerFolders(ServerLocation* location, ZUVString* failure = nullptr);
// The same with the library path and home folder given (empty home: none).
bool LocateServerFolders(const ZUVString& libraryPath, const ZUVString& home,
                         ServerLocation* location, ZUVString* failure = nullptr);

}  // namespace zuv
