#include "support/unique_name.h"

#include "support/zuv_folder_spec.h"

namespace zuv {

ZUVString UniqueNameCandidate(const ZUVString& name, uint32_t n) {
  uint32_t dot = 0;
  const bool hasDot = name.Find(".", name.GetLength() == 0 ? 0 : name.GetLength() - 1, kToEnd,
                                kBackwards, &dot);
  ZUVString candidate = hasDot ? name.Substring(0, dot) : name;
  candidate.Append(ZUVString::FromUnsigned(n));
  if (hasDot) candidate.Append(name.Substring(dot));
  return candidate;
}

bool MakeUniqueName(ZUVFileSpecification* item) {
  const ZUVString name = item->GetName();
  if (name.IsEmpty()) return false;
  if (!item->Exists()) return true;
  const ZUVFolderSpecification folder = item->GetParent(1);
  // Candidates are tested as plain items: one that names a folder is taken
  // and passed over like a file.
  for (uint32_t n = 1;; ++n) {
    const ZUVString candidate = UniqueNameCandidate(name, n);
    if (!ZUVFileSystemItem(folder, candidate).Exists()) {
      *item = ZUVFileSpecification(folder, candidate);
      return true;
    }
  }
}

}  // namespace zuv
