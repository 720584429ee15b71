// The per-domain and per-region data folders inside the server's "Data"
// folder: <Data>/<domain part>/<region part>/<kind part>/. Any thread may ask;
// folders are created as needed.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

constexpr FourCharCode kDataFolderDomain = MemoryOrderCode("Domn");    // the domain folder
constexpr FourCharCode kDataFolderRegion = MemoryOrderCode("Regn");    // the region folder
constexpr FourCharCode kDataFolderDatabase = MemoryOrderCode("Dbas");  // "DB"
constexpr FourCharCode kDataFolderFileMail = MemoryOrderCode("FlMl");  // "FM"
constexpr FourCharCode kDataFolderCustom = MemoryOrderCode("Cstm");    // named by the caller

// One folder name for a domain name or a region path: spaces removed, "/",
// "\" and ":" replaced by "_", cut to 20 characters, followed by the decimal
// hash of the full text (letter case ignored). "Default Domain" gives
// "DefaultDomain1956393890", "/" gives "_1412350630".
ZUVString DataFolderPart(const ZUVString& name);

// The folder path (ending with "/") for that domain, region and kind below
// dataFolderPath (the "Data" folder, ending with "/"), creating each level
// if missing. The custom name (kind "Cstm") is made a single folder name:
// "/", "\" and ":" become "_", and an empty, "." or ".." name becomes "_".
// A folder that cannot be created is still answered as a path.
ZUVString GetDataFolder(const ZUVString& dataFolderPath, const ZUVString& domainName,
                        const ZUVString& regionPath, FourCharCode kind,
                        const ZUVString& customName = ZUVString());

}  // namespace zuv
