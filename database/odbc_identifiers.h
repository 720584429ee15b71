// Table and field names in SQL text. Names come normalised (digits and the
// ASCII range "A" to "z"); a name is written bare when it is a plain
// identifier that the driver keeps as it stands (no keyword, no letter the
// driver would fold), and otherwise between the driver's identifier quotes,
// so that every name means exactly the table or column it names. A name
// that would need quotes the driver cannot give is refused. Pure; any thread.
#pragma once

#include <string>

#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "database/odbc_data_source.h"

namespace zuv {

// The name as SQL text into *sql; false (nothing written) when the name is
// empty, holds a byte outside the kept range or needs quotes the data
// source cannot give.
bool QuoteODBCIdentifier(TextPiece name, const ODBCDataSource& source, ZUVString* sql);

// The name as a catalog search pattern: "_" and "%" (and the escape
// itself) escaped with the driver's pattern escape.
ZUVString ODBCCatalogPattern(TextPiece name, const ODBCDataSource& source);

}  // namespace zuv
