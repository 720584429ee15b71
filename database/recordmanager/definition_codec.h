// The byte forms in which a data file keeps its definition, its record layout
// and the definitions of its separate index files. Internal to the record
// manager; pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/recordmanager/file_definition.h"

namespace zuv::rm {

// A file definition with the storage id of each index (ids[i] for indexes[i]).
struct StoredDefinition {
  FileDefinition definition;
  std::vector<uint16_t> ids;
};

// What a separate index file is: its storage id and key form.
struct StoredIndexFile {
  uint16_t id = 0;
  uint16_t key_length = 0;
  IndexFileOptions options;
};

std::string EncodeDefinition(const StoredDefinition& stored);
// False when the bytes are not a definition.
bool DecodeDefinition(const std::string& bytes, StoredDefinition* stored);

std::string EncodeLayout(const std::vector<LayoutEntry>& layout);
bool DecodeLayout(const std::string& bytes, std::vector<LayoutEntry>* layout);

std::string EncodeIndexFile(const StoredIndexFile& index);
bool DecodeIndexFile(const std::string& bytes, StoredIndexFile* index);

}  // namespace zuv::rm
