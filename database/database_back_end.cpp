/*
 * Supplies the export step for back ends whose walk fills the record buffer.
 */
#include "database/database_back_end.h"

#include "database/import_export.h"

namespace zuv {

void DatabaseBackEnd::AppendExportField(Database&, const Field& field, ZUVString* line) {
  AppendExportValue(field, line);
}

}  // namespace zuv
