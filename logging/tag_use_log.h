// TagUseLog: the log "ZUV Tag Use", which records every tag the tag processor
// handles with the virtual host and the page it came from. A LogFile whose
// lines are written at level kLogTagUse ("ZUVTAG"), so they are kept only
// when the level mask contains kLogTagUse. Any thread may call LogTagUse.
#pragma once

#include <cstdint>

#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "logging/log_file.h"

namespace zuv {

class TagUseLog : public LogFile {
 public:
  // logsFolder as for LogFile; the name is kTagUseLogName.
  explicit TagUseLog(TextPiece logsFolder, uint32_t rotation = kRotationMonthly,
                     uint8_t levelMask = kDefaultLogLevelMask);

  // Queues: tag name, tab, virtual host, tab, page path (at level kLogTagUse).
  void LogTagUse(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath);

  // The message part of a tag-use line.
  static ZUVString FormatMessage(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath);
};

}  // namespace zuv
