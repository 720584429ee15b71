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

// The name of a sub-folder of "ZUV Files" for a selector, or null for
// kRootFolder and every code outside the table.
const char* GetSubfolderName(FourCharCode code);

// Everything the server needs to know about where it lives.
struct ServerLocation {
  ZUVFileSpecification libraryFile;       // the extension's own library
  ZUVFolderSpecification extensionFolder; // holds "ZUV Files"
  ZUVFolderSpecification logsFolder;      // <extension folder>/ZUV Files/Logs/
};

// The absolute path of the library (or program) that holds this code, found
// with dladdr on one of its own functions. False if the system cannot tell.
bool FindOwnLibraryPath(ZUVString* path);

// Builds the location: the library file, the extension folder (ZUV_HOME when
// set and not empty, made absolute; else the library's folder), and the logs
// folder. Creates the extension folder if it is missing. False when the
// library path is unknown or the extension folder is not a folder afterwards.
bool LocateServerFolders(ServerLocation* location);
// The same with the library path and home folder given (empty home: none).
bool LocateServerFolders(const ZUVString& libraryPath, const ZUVString& home,
                         ServerLocation* location);

}  // namespace zuv
